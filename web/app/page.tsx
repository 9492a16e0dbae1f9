import { DesktopRedirect } from "@/features/landing/components/desktop-redirect";
import { FeatureGridSection } from "@/features/landing/components/feature-grid-section";
import { FeaturesSection } from "@/features/landing/components/features-section";
import { FinalCtaSection } from "@/features/landing/components/final-cta-section";
import { HeroSection } from "@/features/landing/components/hero-section";
import { HowItWorksSection } from "@/features/landing/components/how-it-works-section";
import { LandingFooter } from "@/features/landing/components/landing-footer";
import { LandingNav } from "@/features/landing/components/landing-nav";
import { OAuthCodeHandler } from "@/features/landing/components/oauth-code-handler";

export default function StartPage() {
  return (
    <div className="landing-page min-h-screen bg-background text-foreground">
      <DesktopRedirect />
      <OAuthCodeHandler />
      <LandingNav />
      <main>
        <HeroSection />
        <FeaturesSection />
        <FeatureGridSection />
        <HowItWorksSection />
        <FinalCtaSection />
      </main>
      <LandingFooter />
    </div>
  );
}
