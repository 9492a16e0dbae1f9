import type { Metadata } from "next";
import { LegalPage } from "@/features/legal/components/legal-page";
import { APP_NAME, SUPPORT_EMAIL } from "@/lib/constants";

export const metadata: Metadata = { title: `Privacy Policy - ${APP_NAME}` };

export default function PrivacyPage() {
  return (
    <LegalPage title="Privacy Policy">
      <p>
        {APP_NAME} is a feed reader that keeps your data on your machine. This policy says what the program stores, what
        leaves your machine and why.
      </p>
      <h2>What stays on your machine</h2>
      <p>
        Your boards, saved items, read marks, custom feeds, mutes, source filters and preferences are stored in a local
        database in your user profile. Appearance choices are kept in the program&apos;s local storage.
      </p>
      <h2>What leaves your machine</h2>
      <p>
        The program fetches the feeds and article pages you read from their publishers. When you sign in and turn sync
        on, your records are sent to our cloud backend so they reach your other machines. Nothing else is collected: no
        tracking and no advertising.
      </p>
      <h2>Your choices</h2>
      <p>
        You can turn sync off at any time, which moves your records back to this machine only, and you can delete all
        local data from the settings.
      </p>
      <h2>Contact</h2>
      <p>
        Questions about this policy: <a href={`mailto:${SUPPORT_EMAIL}`}>{SUPPORT_EMAIL}</a>.
      </p>
    </LegalPage>
  );
}
