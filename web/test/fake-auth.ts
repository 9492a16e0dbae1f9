// A page auth state the test drives by hand, for components that read useAuth:
//   vi.mock("@/features/auth/use-auth", () => import("@/test/fake-auth"));
import { useSyncExternalStore } from "react";

interface FakeAuthState {
  user: unknown;
  session: unknown;
  isLoading: boolean;
  isAuthenticated: boolean;
}

let state: FakeAuthState = { user: null, session: null, isLoading: false, isAuthenticated: false };
const listeners = new Set<() => void>();

export const fakeAuth = {
  get: () => state,
  set(next: Partial<FakeAuthState>) {
    state = { ...state, ...next };
    listeners.forEach((l) => l());
  },
  subscribe(l: () => void) {
    listeners.add(l);
    return () => void listeners.delete(l);
  },
};

export function useAuth() {
  return useSyncExternalStore(fakeAuth.subscribe, fakeAuth.get, fakeAuth.get);
}
