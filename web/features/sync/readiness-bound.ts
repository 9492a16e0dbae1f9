// The session's first sync holds storage readiness, and with it the start-up
// splash. A sync that never ends must not lock the user out: past the bound it
// counts as failed and the stores load what this device holds.
export const INITIAL_SYNC_BOUND_MS = 30_000;
export const INITIAL_SYNC_TIMEOUT_MESSAGE = "Initial sync timed out";
