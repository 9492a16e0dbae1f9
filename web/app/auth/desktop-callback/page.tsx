import type { Metadata } from "next";
import { DesktopCallbackPage } from "@/features/auth/components/desktop-callback-page";
import { APP_NAME } from "@/lib/constants";

export const metadata: Metadata = { title: `Signing in - ${APP_NAME}`, robots: { index: false } };

export default function Page() {
  return <DesktopCallbackPage />;
}
