import { act, configure, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { useState } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { AppearanceProvider } from "@/features/appearance/appearance-context";
import { HiddenCategoriesProvider } from "@/features/categories/hidden-categories";
import type { SyncContextValue } from "@/features/sync/sync-context";
import { fakeAuth } from "@/test/fake-auth";
import { installFakeBridge } from "@/test/fake-bridge";
import { FixedSyncProvider } from "@/test/sync-context";
import { SettingsDialog, type SettingsTab } from "./settings-dialog";

vi.setConfig({ testTimeout: 30_000 });
configure({ asyncUtilTimeout: 10_000 });

vi.mock("@/features/auth/use-auth", () => import("@/test/fake-auth"));

let bridge: ReturnType<typeof installFakeBridge>;

/** The dialog in a holder that stays mounted, as the account menu and the sidebar hold it. */
function Holder({ initialTab, sync }: { initialTab?: SettingsTab; sync: Partial<SyncContextValue> }) {
  const [open, setOpen] = useState(true);
  return (
    <FixedSyncProvider value={sync}>
      <AppearanceProvider>
        <HiddenCategoriesProvider>
          <button onClick={() => setOpen(true)}>Open settings</button>
          <SettingsDialog open={open} onOpenChange={setOpen} initialTab={initialTab} />
        </HiddenCategoriesProvider>
      </AppearanceProvider>
    </FixedSyncProvider>
  );
}

function renderDialog({
  initialTab,
  sync = {},
  enabled = false,
}: { initialTab?: SettingsTab; sync?: Partial<SyncContextValue>; enabled?: boolean } = {}) {
  let stored = enabled;
  bridge = installFakeBridge({
    get_sync_enabled: () => stored,
    set_sync_enabled: (a) => void (stored = a.enabled as boolean),
  });
  // A stable context object: a new one each render would reload the category hooks.
  const context = { isReady: true, ...sync };
  return render(<Holder initialTab={initialTab} sync={context} />);
}

const dialog = () => screen.getByRole("dialog", { name: "Settings" });
const close = () => fireEvent.click(within(dialog()).getAllByRole("button", { name: "Close" }).at(-1)!);
const reopen = () => fireEvent.click(screen.getByRole("button", { name: "Open settings" }));
const tab = (name: string) => within(dialog()).getByRole("tab", { name });
const selectTab = (name: string) => {
  fireEvent.mouseDown(tab(name));
  fireEvent.click(tab(name));
};

beforeEach(() => {
  fakeAuth.set({ user: { id: "u1", email: "walker@example.test" }, isAuthenticated: true, isLoading: false });
});

describe("settings dialog frame", () => {
  it("starts on its initial tab at every opening, also after another tab was shown", async () => {
    renderDialog({ initialTab: "categories" });
    expect(within(dialog()).getByText("Manage your account and preferences")).toBeInTheDocument();
    expect(tab("Categories")).toHaveAttribute("aria-selected", "true");
    selectTab("Account");
    expect(tab("Account")).toHaveAttribute("aria-selected", "true");
    close();
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    reopen();
    expect(tab("Categories")).toHaveAttribute("aria-selected", "true");
  });
});

describe("categories tab", () => {
  it("counts the visible categories and toggles one in the fixed order", async () => {
    localStorage.setItem("category-order", JSON.stringify(["books", "games", "tv", "music"]));
    renderDialog({ initialTab: "categories" });
    await waitFor(() => expect(within(dialog()).getByText("4 of 4 visible")).toBeInTheDocument());
    const switches = within(dialog()).getAllByRole("switch");
    expect(switches.map((s) => s.getAttribute("aria-label"))).toEqual([
      "Toggle Music visibility",
      "Toggle TV Shows visibility",
      "Toggle Games visibility",
      "Toggle Books visibility",
    ]);
    fireEvent.click(within(dialog()).getByRole("switch", { name: "Toggle TV Shows visibility" }));
    await waitFor(() => expect(within(dialog()).getByText("3 of 4 visible")).toBeInTheDocument());
    expect(within(dialog()).getByRole("switch", { name: "Toggle TV Shows visibility" })).toHaveAttribute(
      "aria-checked",
      "false",
    );
  });
});

describe("account tab", () => {
  it("turns sync on without asking", async () => {
    renderDialog();
    expect(within(dialog()).getByText("walker@example.test")).toBeInTheDocument();
    const toggle = await within(dialog()).findByRole("switch", { name: "Cloud Sync" });
    expect(within(dialog()).getByText("Your data stays on this device only")).toBeInTheDocument();
    fireEvent.click(toggle);
    await waitFor(() => expect(toggle).toHaveAttribute("aria-checked", "true"));
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(bridge.calls.find((c) => c.cmd === "set_sync_enabled")!.args).toEqual({ enabled: true });
    expect(within(dialog()).getByText("Your data syncs to the cloud")).toBeInTheDocument();
  });

  it("asks before turning sync off; Cancel keeps it on", async () => {
    const disableSync = vi.fn(async () => ({ success: true as const }));
    renderDialog({ enabled: true, sync: { disableSync } });
    fireEvent.click(await within(dialog()).findByRole("switch", { name: "Cloud Sync", checked: true }));
    const confirm = await screen.findByRole("alertdialog", { name: "Disable Cloud Sync?" });
    expect(confirm).toHaveTextContent(
      "Your data will be copied to local storage. Cloud data will be preserved in case you want to re-sync later.",
    );
    expect(within(confirm).getByText("Cloud data will be preserved").tagName).toBe("STRONG");
    expect(confirm).toHaveTextContent("This device will stop syncing with the cloud until you re-enable sync.");
    fireEvent.click(within(confirm).getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(screen.queryByRole("alertdialog")).toBeNull());
    expect(disableSync).not.toHaveBeenCalled();
  });

  it("shows a failed turn-off until the next attempt, also across closing the dialog", async () => {
    let answer: { success: true } | { success: false; error: string } = { success: false, error: "" };
    const disableSync = vi.fn(async () => answer);
    renderDialog({ enabled: true, sync: { disableSync } });
    const confirmOff = async () => {
      fireEvent.click(await within(dialog()).findByRole("switch", { name: "Cloud Sync" }));
      const confirm = await screen.findByRole("alertdialog");
      fireEvent.click(within(confirm).getByRole("button", { name: "Disable Sync" }));
    };
    await confirmOff();
    const alert = await within(dialog()).findByRole("alert");
    expect(alert).toHaveTextContent("Migration failed");
    expect(within(alert).getAllByText("Migration failed")).toHaveLength(2);

    answer = { success: false, error: "HTTP 503" };
    close();
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    reopen();
    expect(within(dialog()).getByRole("alert")).toHaveTextContent("Migration failed");
    await confirmOff();
    await waitFor(() => expect(within(dialog()).getByRole("alert")).toHaveTextContent("HTTP 503"));

    answer = { success: true };
    await confirmOff();
    await waitFor(() => expect(within(dialog()).queryByRole("alert")).toBeNull());
    expect(disableSync).toHaveBeenCalledTimes(3);
  });

  it.each([
    ["a turn-off runs", { isDisablingSyncInProgress: true }, "Migrating data to local storage..."],
    ["the first sync of the sign-in runs", { isCloud: true, isInitialSyncComplete: false }, null],
  ])("while %s the switch is replaced by a spinner", async (_name, sync, note) => {
    renderDialog({ enabled: true, sync });
    await act(() => vi.waitFor(() => expect(bridge.calls.some((c) => c.cmd === "get_sync_enabled")).toBe(true)));
    await act(async () => {});
    expect(within(dialog()).queryByRole("switch", { name: "Cloud Sync" })).toBeNull();
    expect(within(dialog()).getByLabelText("Loading")).toBeInTheDocument();
    if (note) expect(within(dialog()).getByText(note)).toBeInTheDocument();
  });

  it("signed out with sync on, asks to sign in", async () => {
    fakeAuth.set({ user: null, isAuthenticated: false });
    renderDialog({ enabled: true });
    expect(await within(dialog()).findByText("Sign in to start syncing your data")).toBeInTheDocument();
    expect(within(dialog()).queryByText("Signed in as")).toBeNull();
  });
});

describe("appearance tab", () => {
  it("sets the theme and the palette at once", async () => {
    renderDialog({ initialTab: "appearance" });
    fireEvent.click(within(dialog()).getByRole("button", { name: "Dark" }));
    expect(within(dialog()).getByRole("button", { name: "Dark" })).toHaveAttribute("aria-pressed", "true");
    await waitFor(() => expect(document.documentElement).toHaveClass("dark"));
    fireEvent.click(within(dialog()).getByRole("button", { name: "Ocean" }));
    expect(within(dialog()).getByRole("button", { name: "Ocean" })).toHaveAttribute("aria-pressed", "true");
    expect(localStorage.getItem("kolvex-palette")).toBe("ocean");
    expect(within(dialog()).getByRole("combobox", { name: "Font" })).toHaveTextContent("Geist Sans");
  });
});
