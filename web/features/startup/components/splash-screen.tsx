"use client";
// The full-window layer shown while the page's stores load.
import { useEffect, useRef, useState, type TransitionEvent } from "react";
import { APP_NAME } from "@/lib/constants";
import { cn } from "@/lib/utils";
import { useAnimatedProgress } from "../hooks/use-animated-progress";
import { barWidthPercent } from "../readiness";

export const ENTER_DELAY_MS = 50;
export const EXIT_FADE_MS = 500;
/**
 * Ends the exit when the fade's transition event never comes (a hidden view).
 * The fade starts within a frame of the commit and its event follows the last
 * frame, so a few frames' margin is enough; more only holds the page back
 * when a busy frame delays the event.
 */
export const EXIT_FALLBACK_MS = EXIT_FADE_MS + 100;

export interface SplashScreenProps {
  progress: number;
  isExiting?: boolean;
  onExitComplete(): void;
  version?: string | null;
  isDesktop: boolean;
}

export function SplashScreen({ progress, isExiting = false, onExitComplete, version, isDesktop }: SplashScreenProps) {
  const bar = useRef<HTMLDivElement>(null);
  useAnimatedProgress(progress, (displayed) => {
    const width = barWidthPercent(displayed);
    bar.current?.style.setProperty("width", `${width}%`);
    bar.current?.setAttribute("aria-valuenow", String(Math.round(width)));
  });
  const [entered, setEntered] = useState(false);
  const exited = useRef(false);
  const finish = useRef(onExitComplete);
  finish.current = onExitComplete;

  useEffect(() => {
    const timer = setTimeout(() => setEntered(true), ENTER_DELAY_MS);
    return () => clearTimeout(timer);
  }, []);

  const complete = () => {
    if (exited.current) return;
    exited.current = true;
    finish.current();
  };

  useEffect(() => {
    if (!isExiting) return;
    const timer = setTimeout(complete, EXIT_FALLBACK_MS);
    return () => clearTimeout(timer);
  }, [isExiting]);

  // Children's transitions bubble here; only the layer's own fade counts.
  const onTransitionEnd = (event: TransitionEvent<HTMLDivElement>) => {
    if (isExiting && event.target === event.currentTarget && event.propertyName === "opacity") complete();
  };

  return (
    <div
      data-testid="splash-screen"
      aria-busy={!isExiting}
      onTransitionEnd={onTransitionEnd}
      className={cn(
        "fixed inset-0 z-[9999] flex items-center justify-center bg-background transition-opacity duration-500 ease-out",
        isExiting ? "pointer-events-none opacity-0" : "opacity-100",
      )}
    >
      <div className="absolute inset-x-0 top-0 h-0.5 bg-border/30">
        {/* Starts empty; the animation sets width and value from then on. */}
        <div
          ref={bar}
          role="progressbar"
          aria-label="Loading"
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={0}
          className="h-full bg-foreground/80"
          style={{ width: "0%" }}
        />
      </div>
      <div
        aria-hidden
        className={cn(
          "pointer-events-none absolute inset-0 transition-opacity duration-1000",
          entered ? "opacity-[0.02]" : "opacity-0",
        )}
        style={{ background: "radial-gradient(circle at center, var(--foreground) 0%, transparent 50%)" }}
      />
      <div
        className={cn(
          "relative flex flex-col items-center transition-all duration-700 ease-out",
          entered ? "translate-y-0 opacity-100" : "translate-y-4 opacity-0",
        )}
      >
        <h1
          className="shimmer-text select-none text-6xl font-bold tracking-tight md:text-7xl lg:text-8xl"
          style={{ fontFamily: "var(--font-geist-sans), Arial, sans-serif" }}
        >
          {APP_NAME}
        </h1>
        {isDesktop && version && (
          <p
            className={cn(
              "mt-4 text-xs uppercase tracking-widest text-muted-foreground/40 transition-opacity delay-300 duration-500",
              entered ? "opacity-100" : "opacity-0",
            )}
          >
            v{version}
          </p>
        )}
      </div>
    </div>
  );
}
