"use client";

import { MenuIcon } from "lucide-react";
import { useEffect, useState } from "react";
import { Button } from "@/components/ui/button";
import { AuthModal } from "@/features/auth/components/auth-modal";
import { Sheet, SheetContent, SheetTitle, SheetTrigger } from "@/components/ui/sheet";
import { APP_NAME } from "@/lib/constants";
import { cn } from "@/lib/utils";
import { useGoToApp } from "../hooks/use-go-to-app";
import { VersionBadge } from "./version-badge";

const SECTIONS = [
  { id: "features", label: "Features" },
  { id: "how-it-works", label: "How It Works" },
];

function scrollToSection(id: string) {
  document.getElementById(id)?.scrollIntoView({ behavior: "smooth" });
}

export function LandingNav() {
  const goToApp = useGoToApp();
  const [scrolled, setScrolled] = useState(false);
  const [menuOpen, setMenuOpen] = useState(false);
  const [signInOpen, setSignInOpen] = useState(false);

  useEffect(() => {
    const onScroll = () => setScrolled(window.scrollY > 20);
    onScroll();
    window.addEventListener("scroll", onScroll, { passive: true });
    return () => window.removeEventListener("scroll", onScroll);
  }, []);

  const links = SECTIONS.map((s) => (
    <button
      key={s.id}
      type="button"
      className="link-underline text-sm text-muted-foreground hover:text-foreground"
      onClick={() => {
        setMenuOpen(false);
        scrollToSection(s.id);
      }}
    >
      {s.label}
    </button>
  ));
  const actions = (
    <>
      <Button
        variant="ghost"
        size="sm"
        onClick={() => {
          setMenuOpen(false);
          setSignInOpen(true);
        }}
      >
        Sign In
      </Button>
      <Button size="sm" onClick={goToApp}>
        Get Started
      </Button>
    </>
  );

  return (
    <header
      className={cn(
        "fixed inset-x-0 top-0 z-40 transition-all",
        scrolled && "border-b bg-background/80 shadow-sm backdrop-blur-md",
      )}
    >
      <nav className="mx-auto flex h-16 max-w-6xl items-center justify-between px-6">
        <div className="flex items-center gap-2">
          <img src="/icon-w.png" alt="" width={36} height={36} className="rounded-lg" />
          <span className="font-semibold tracking-tight">{APP_NAME}</span>
          <VersionBadge />
        </div>
        <div className="hidden items-center gap-6 md:flex">{links}</div>
        <div className="hidden items-center gap-2 md:flex">{actions}</div>
        <Sheet open={menuOpen} onOpenChange={setMenuOpen}>
          <SheetTrigger asChild>
            <Button variant="ghost" size="icon" className="md:hidden" aria-label="Open menu">
              <MenuIcon />
            </Button>
          </SheetTrigger>
          <SheetContent aria-describedby={undefined}>
            <SheetTitle>Navigation</SheetTitle>
            <div className="flex flex-col items-start gap-4">{links}</div>
            <div className="flex flex-col gap-2">{actions}</div>
          </SheetContent>
        </Sheet>
      </nav>
      <AuthModal open={signInOpen} onOpenChange={setSignInOpen} onSuccess={goToApp} />
    </header>
  );
}
