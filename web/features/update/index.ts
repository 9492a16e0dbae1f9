export { UpdateBanner } from "./components/update-banner";
