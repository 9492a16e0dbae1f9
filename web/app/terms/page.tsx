import type { Metadata } from "next";
import { LegalPage } from "@/features/legal/components/legal-page";
import { APP_NAME, SUPPORT_EMAIL } from "@/lib/constants";

export const metadata: Metadata = { title: `Terms of Service - ${APP_NAME}` };

export default function TermsPage() {
  return (
    <LegalPage title="Terms of Service">
      <p>By using {APP_NAME} you agree to these terms.</p>
      <h2>The service</h2>
      <p>
        {APP_NAME} shows articles that publishers make available in their feeds. The articles belong to their
        publishers; {APP_NAME} links to them and does not claim them.
      </p>
      <h2>Your account</h2>
      <p>
        An account is needed only for sync. Keep your sign-in to yourself; you are responsible for what is done with it.
      </p>
      <h2>No warranty</h2>
      <p>
        The program is provided as it is, without warranty of any kind. We are not liable for any loss arising from its
        use, to the extent the law allows.
      </p>
      <h2>Contact</h2>
      <p>
        Questions about these terms: <a href={`mailto:${SUPPORT_EMAIL}`}>{SUPPORT_EMAIL}</a>.
      </p>
    </LegalPage>
  );
}
