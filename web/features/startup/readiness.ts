// What "ready" means for the start-up splash, the figure its bar shows and
// when it may leave. Pure, so the rules are tested without rendering.

/** One flag per store the page shows; the page is ready when all are true. */
export interface ReadinessFlags {
  navigation: boolean;
  mutes: boolean;
  /** Boards, saved items and read marks, which load together. */
  boards: boolean;
  customFeeds: boolean;
  sourceFilter: boolean;
  sidebarLayout: boolean;
  viewMode: boolean;
  hiddenCategories: boolean;
}

export const READINESS_FLAG_COUNT = 8;

export function isPageReady(flags: ReadinessFlags): boolean {
  return Object.values(flags).every(Boolean);
}

/** Stores give up to 50 and the preload (0..100) up to 50. */
export function startupProgress(flags: ReadinessFlags, preloadProgress: number): number {
  const set = Object.values(flags).filter(Boolean).length;
  return (set / READINESS_FLAG_COUNT) * 50 + preloadProgress / 2;
}

export interface HandOverInputs {
  ready: boolean;
  preloadComplete: boolean;
  splashShown: boolean;
  exiting: boolean;
}

/** The splash starts to leave once, when the stores and the preload are done. */
export function shouldStartExit({ ready, preloadComplete, splashShown, exiting }: HandOverInputs): boolean {
  return ready && preloadComplete && splashShown && !exiting;
}

export const PROGRESS_ANIMATION_MS = 600;

/** The bar's value `elapsedMs` into an ease-out cubic from `start` to `target`. */
export function easedProgress(start: number, target: number, elapsedMs: number): number {
  const t = Math.min(1, Math.max(0, elapsedMs / PROGRESS_ANIMATION_MS));
  return start + (target - start) * (1 - (1 - t) ** 3);
}

export function barWidthPercent(displayed: number): number {
  return Math.min(100, Math.max(0, displayed));
}
