// The sign-in dialog, for pages outside this feature.
export { AuthModal } from "./components/auth-modal";
