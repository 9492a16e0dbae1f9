import { act, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { deferredModule, useDeferredModule, type DeferredModule } from "./deferred-module";

describe("deferredModule", () => {
  it("loads once for every caller, and again after a failed load", async () => {
    const importer = vi
      .fn<() => Promise<{ n: number }>>()
      .mockRejectedValueOnce(new Error("chunk failed"))
      .mockResolvedValue({ n: 1 });
    const module = deferredModule(importer);

    await expect(module.load()).rejects.toThrow("chunk failed");
    expect(module.loaded()).toBeUndefined();
    const [a, b] = await Promise.all([module.load(), module.load()]);
    expect(a).toBe(b);
    expect(module.loaded()).toEqual({ n: 1 });
    await module.load();
    expect(importer).toHaveBeenCalledTimes(2);
  });
});

describe("useDeferredModule", () => {
  function Show({ module, wanted }: { module: DeferredModule<{ text: string }>; wanted: boolean }) {
    const loaded = useDeferredModule(module, wanted);
    return <p>{loaded ? loaded.text : "not loaded"}</p>;
  }

  it("starts the load only once wanted and draws the module when it arrives", async () => {
    let resolve: (m: { text: string }) => void = () => {};
    const importer = vi.fn(() => new Promise<{ text: string }>((ok) => (resolve = ok)));
    const module = deferredModule(importer);
    const { rerender } = render(<Show module={module} wanted={false} />);
    expect(importer).not.toHaveBeenCalled();

    rerender(<Show module={module} wanted />);
    expect(importer).toHaveBeenCalledTimes(1);
    expect(screen.getByText("not loaded")).toBeInTheDocument();
    await act(async () => resolve({ text: "loaded" }));
    expect(screen.getByText("loaded")).toBeInTheDocument();
  });

  it("draws a module loaded before it mounts at once", async () => {
    const module = deferredModule(async () => ({ text: "ready" }));
    await module.load();
    render(<Show module={module} wanted={false} />);
    expect(screen.getByText("ready")).toBeInTheDocument();
  });
});
