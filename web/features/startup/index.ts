export { SplashScreen } from "./components/splash-screen";
export { useStartupSplash } from "./hooks/use-startup-splash";
