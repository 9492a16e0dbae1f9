import { describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "@/test/fake-bridge";
import { dbGet, dbSet, fetchFeedsNative, isDesktopShell, listen, openUrl, syncNow } from "./native-bridge";

describe("isDesktopShell", () => {
  it.each([
    ["no injected object", {}, false],
    ["only the IPC transport", { __KOLVEX_IPC__: { postMessage() {} } }, true],
    ["only the page API", { __KOLVEX__: {} }, true],
  ])("%s", (_, globals, expected) => {
    Object.assign(window, globals);
    expect(isDesktopShell()).toBe(expected);
  });
});

describe("command calls", () => {
  it("leaves out undefined members so optional arguments arrive absent", async () => {
    const { calls } = installFakeBridge({ fetch_feeds: () => ({ success: true, data: null, error: null }) });
    await fetchFeedsNative("music", 20, 0);
    expect(calls[0]).toEqual({ cmd: "fetch_feeds", args: { category: "music", limit: 20, offset: 0 } });
    expect(Object.keys(calls[0].args)).not.toContain("anchorTime");
  });

  it("reads without a key member when no key is given, so the store answers a list", async () => {
    const { api } = installFakeBridge({ db_get: () => [] });
    await dbGet("boards", "local-user");
    expect(api.core.invoke).toHaveBeenCalledWith("db_get", { table: "boards", userId: "local-user" });
  });

  it("turns a failed read into null with one error line", async () => {
    installFakeBridge({
      db_get: () => {
        throw "no such column: user_id";
      },
    });
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    await expect(dbGet("feed_cache", "local-user")).resolves.toBeNull();
    expect(error).toHaveBeenCalledTimes(1);
    expect(error).toHaveBeenCalledWith("db_get error:", "no such column: user_id");
  });

  it.each([
    ["a string", "Missing name"],
    ["an Error", new Error("Missing name")],
  ])("hands a rejection carried as %s on as the error text", async (_, thrown) => {
    installFakeBridge({
      db_set: () => {
        throw thrown;
      },
    });
    await expect(dbSet("boards", { id: "b" }, "local-user")).rejects.toBe("Missing name");
  });

  it("rejects when the page runs outside the shell", async () => {
    await expect(syncNow("u", "")).rejects.toBe("desktop bridge unavailable");
  });

  it("delivers events with their payload and unsubscribes", async () => {
    const { emit } = installFakeBridge();
    const seen: unknown[] = [];
    const stop = await listen("deep-link-received", (e) => seen.push(e.payload));
    emit("deep-link-received", "kolvex://auth/callback");
    stop();
    emit("deep-link-received", "kolvex://again");
    expect(seen).toEqual(["kolvex://auth/callback"]);
  });
});

describe("openUrl", () => {
  it("asks the shell to open the link", async () => {
    const { api } = installFakeBridge();
    const open = vi.spyOn(window, "open").mockImplementation(() => null);
    await openUrl("https://example.com/a");
    expect(api.opener.openUrl).toHaveBeenCalledWith("https://example.com/a");
    expect(open).not.toHaveBeenCalled();
  });

  it("falls back to a new window with one log line when the shell fails, and still resolves", async () => {
    const { api } = installFakeBridge();
    api.opener.openUrl.mockRejectedValueOnce("no handler");
    const open = vi.spyOn(window, "open").mockImplementation(() => null);
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    await expect(openUrl("https://example.com/a")).resolves.toBeUndefined();
    expect(error).toHaveBeenCalledTimes(1);
    expect(error).toHaveBeenCalledWith("Failed to open URL via desktop shell:", "no handler");
    expect(open).toHaveBeenCalledWith("https://example.com/a", "_blank", "noopener,noreferrer");
  });

  it("outside the shell only opens a new window, without a log line", async () => {
    const open = vi.spyOn(window, "open").mockImplementation(() => null);
    const error = vi.spyOn(console, "error");
    await openUrl("https://example.com/a");
    expect(open).toHaveBeenCalledWith("https://example.com/a", "_blank", "noopener,noreferrer");
    expect(error).not.toHaveBeenCalled();
  });
});
