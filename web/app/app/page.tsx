import { AppFrame } from "@/features/app-frame/components/app-frame";

export default function AppPage() {
  return <AppFrame />;
}
