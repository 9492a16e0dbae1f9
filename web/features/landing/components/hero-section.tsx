"use client";

import { ArrowRightIcon, DownloadIcon } from "lucide-react";
import { motion } from "motion/react";
import { Button } from "@/components/ui/button";
import { APP_VERSION, MAC_DOWNLOAD_URL } from "@/lib/constants";
import { track } from "../analytics";
import { useGoToApp } from "../hooks/use-go-to-app";

const enter = (delay: number, duration = 0.5) => ({
  initial: { opacity: 0, y: 20 },
  animate: { opacity: 1, y: 0 },
  transition: { duration, delay },
});

export function HeroSection() {
  const goToApp = useGoToApp();
  const download = () => {
    track("download_clicked", { platform: "mac", version: APP_VERSION });
    window.location.href = MAC_DOWNLOAD_URL;
  };

  return (
    <section className="mx-auto flex max-w-6xl flex-col items-center px-6 pt-32 pb-20 text-center">
      <motion.p {...enter(0)} className="mb-4 rounded-full border px-3 py-1 text-xs text-muted-foreground">
        Quality sources. Zero noise.
      </motion.p>
      <motion.h1 {...enter(0.1, 0.6)} className="max-w-3xl text-5xl font-bold tracking-tight md:text-6xl">
        Your feeds.{" "}
        <span className="relative inline-block">
          Your rules.
          <motion.span
            className="absolute inset-x-0 -bottom-1 h-1 origin-left rounded-full bg-primary/30"
            initial={{ scaleX: 0 }}
            animate={{ scaleX: 1 }}
            transition={{ duration: 0.6, delay: 0.5 }}
          />
        </span>{" "}
        Your device.
      </motion.h1>
      <motion.p {...enter(0.2, 0.6)} className="mt-6 max-w-xl text-lg text-muted-foreground">
        Music, TV, games and books from sources worth reading, in one calm feed that lives on your machine.
      </motion.p>
      <motion.div {...enter(0.3)} className="mt-8 flex flex-wrap justify-center gap-3">
        <Button size="lg" onClick={goToApp} className="group">
          Try Free in Browser
          <ArrowRightIcon className="icon-bounce" />
        </Button>
        <Button size="lg" variant="outline" onClick={download}>
          <DownloadIcon />
          Download for Mac
        </Button>
      </motion.div>
      <motion.p {...enter(0.4)} className="mt-3 text-xs text-muted-foreground">
        macOS 10.15+
      </motion.p>
      <motion.div
        initial={{ opacity: 0, y: 40 }}
        animate={{ opacity: 1, y: 0 }}
        transition={{ duration: 0.8, delay: 0.5 }}
        className="mt-16 w-full max-w-5xl overflow-hidden rounded-xl border bg-card shadow-2xl"
      >
        <div className="flex h-9 items-center gap-1.5 border-b px-4">
          <span className="size-3 rounded-full bg-red-400" />
          <span className="size-3 rounded-full bg-yellow-400" />
          <span className="size-3 rounded-full bg-green-400" />
        </div>
        <img src="/screenshots/app-light.png" alt="The app in the light theme" className="block w-full dark:hidden" />
        <img src="/screenshots/app-dark.png" alt="The app in the dark theme" className="hidden w-full dark:block" />
      </motion.div>
    </section>
  );
}
