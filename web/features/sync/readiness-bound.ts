// The session's first sync holds storage readiness, and with it the start-up
// splash. A sync that takes longer must not lock the user out: past the bound
// the stores load what this device holds while the sync goes on.
export const INITIAL_SYNC_BOUND_MS = 30_000;
