"use client";

import { Button } from "@/components/ui/button";
import { MAC_DOWNLOAD_URL } from "@/lib/constants";
import { useGoToApp } from "../hooks/use-go-to-app";
import { Reveal } from "./reveal";

export function FinalCtaSection() {
  const goToApp = useGoToApp();
  return (
    <section className="mx-auto max-w-4xl px-6 py-24 text-center">
      <Reveal>
        <h2 className="text-3xl font-bold tracking-tight md:text-4xl">Ready to take control of your feeds?</h2>
      </Reveal>
      <Reveal margin={50} delay={0.1} className="mt-8 flex flex-wrap justify-center gap-3">
        <Button size="lg" onClick={goToApp}>
          Try in Browser
        </Button>
        <Button size="lg" variant="outline" asChild>
          <a href={MAC_DOWNLOAD_URL}>Download for Mac</a>
        </Button>
      </Reveal>
    </section>
  );
}
