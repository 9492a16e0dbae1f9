import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "@/test/fake-bridge";
import { CHECK_INTERVAL_MS, FIRST_CHECK_DELAY_MS } from "./hooks/use-update-check";
import { UpdateBanner } from "./index";
// Loaded up front so that the banner's on-demand imports settle within a tick.
import "@/lib/bridge/process";
import "@/lib/bridge/updater";

const offer = (version: string) => ({ version, currentVersion: "0.1.18", date: "", body: "" });

// Lets the awaited imports and calls of a timer's check settle.
async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
    for (let i = 0; i < 5; i++) await new Promise((resolve) => setImmediate(resolve));
  });
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
});
afterEach(() => {
  vi.useRealTimers();
});

describe("UpdateBanner", () => {
  it("outside the shell checks nothing and renders nothing", async () => {
    const { container } = render(<UpdateBanner />);
    await advance(CHECK_INTERVAL_MS + FIRST_CHECK_DELAY_MS);
    expect(container).toBeEmptyDOMElement();
  });

  it("checks 5 s after mount and then every six hours from mount, until unmounted", async () => {
    const { api } = installFakeBridge();
    const { unmount } = render(<UpdateBanner />);
    await advance(FIRST_CHECK_DELAY_MS - 1);
    expect(api.updater.check).not.toHaveBeenCalled();
    await advance(1);
    expect(api.updater.check).toHaveBeenCalledTimes(1);
    await advance(CHECK_INTERVAL_MS - FIRST_CHECK_DELAY_MS);
    expect(api.updater.check).toHaveBeenCalledTimes(2);
    unmount();
    await advance(CHECK_INTERVAL_MS);
    expect(api.updater.check).toHaveBeenCalledTimes(2);
  });

  it("shows an offered version, hides it when a later check finds none, and keeps it through a failure", async () => {
    const { api } = installFakeBridge();
    api.updater.check.mockResolvedValueOnce(offer("0.1.19"));
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    render(<UpdateBanner />);
    await advance(FIRST_CHECK_DELAY_MS);
    expect(screen.getByText("Update Available")).toBeInTheDocument();
    expect(screen.getByText("Version 0.1.19 is ready to install")).toBeInTheDocument();

    api.updater.check.mockRejectedValueOnce("could not fetch the update manifest: HTTP status 500");
    await advance(CHECK_INTERVAL_MS - FIRST_CHECK_DELAY_MS);
    expect(error).toHaveBeenCalledWith("Update check failed:", "could not fetch the update manifest: HTTP status 500");
    expect(screen.getByText("Version 0.1.19 is ready to install")).toBeInTheDocument();

    api.updater.check.mockResolvedValueOnce(null);
    await advance(CHECK_INTERVAL_MS);
    expect(screen.queryByText("Update Available")).not.toBeInTheDocument();
  });

  it.each([["Later"], ["Dismiss"]])("%s hides the card for the page's life", async (name) => {
    const { api } = installFakeBridge();
    api.updater.check.mockResolvedValue(offer("0.1.19"));
    render(<UpdateBanner />);
    await advance(FIRST_CHECK_DELAY_MS);
    fireEvent.click(screen.getByRole("button", { name }));
    expect(screen.queryByText("Update Available")).not.toBeInTheDocument();
    await advance(CHECK_INTERVAL_MS);
    expect(api.updater.check).toHaveBeenCalledTimes(2);
    expect(screen.queryByText("Update Available")).not.toBeInTheDocument();
  });

  it("installs the offered version, then restarts; while installing it cannot be dismissed or started twice", async () => {
    const { api } = installFakeBridge();
    api.updater.check.mockResolvedValue(offer("0.1.19"));
    let finish!: () => void;
    api.updater.downloadAndInstall.mockImplementation(() => new Promise<void>((resolve) => (finish = resolve)));
    render(<UpdateBanner />);
    await advance(FIRST_CHECK_DELAY_MS);
    fireEvent.click(screen.getByRole("button", { name: "Update & Restart" }));
    await advance(0);
    expect(screen.getByText("Installing update...")).toBeInTheDocument();
    expect(screen.queryByRole("button")).not.toBeInTheDocument();
    expect(api.updater.downloadAndInstall).toHaveBeenCalledWith("0.1.19");
    expect(api.process.relaunch).not.toHaveBeenCalled();
    finish();
    await advance(0);
    expect(api.updater.downloadAndInstall).toHaveBeenCalledTimes(1);
    expect(api.process.relaunch).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["the installation", "install"],
    ["the restart", "restart"],
  ])("when %s fails, logs it and brings the buttons back", async (_, failing) => {
    const { api } = installFakeBridge();
    api.updater.check.mockResolvedValue(offer("0.1.19"));
    if (failing === "install") api.updater.downloadAndInstall.mockRejectedValueOnce("the package signature does not verify");
    else api.process.relaunch.mockRejectedValueOnce("the package signature does not verify");
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    render(<UpdateBanner />);
    await advance(FIRST_CHECK_DELAY_MS);
    fireEvent.click(screen.getByRole("button", { name: "Update & Restart" }));
    await advance(0);
    expect(error).toHaveBeenCalledWith("Update installation failed:", "the package signature does not verify");
    expect(screen.getByRole("button", { name: "Update & Restart" })).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Later" })).toBeInTheDocument();
  });
});
