import { describe, expect, it } from "vitest";
import { CATEGORY_FEEDS } from "@/features/categories/categories";
import { prunedSourceFilter, readSourceFilter, toggledSourceFilter } from "./use-source-filters";

const music = CATEGORY_FEEDS.music.map((s) => s.name);

describe("source filters", () => {
  it.each([
    [[], { mode: "all" }],
    [["IGN"], { mode: "some", sources: ["IGN"] }],
    [{ mode: "none" }, { mode: "none" }],
    [{ mode: "some", sources: "IGN" }, { mode: "all" }],
    [null, { mode: "all" }],
  ])("stored %j reads as %j", (stored, state) => {
    expect(readSourceFilter(stored)).toEqual(state);
  });

  it("unticks from all into the other names, and back", () => {
    const some = toggledSourceFilter({ mode: "all" }, "Billboard", music);
    expect(some).toEqual({ mode: "some", sources: music.filter((n) => n !== "Billboard") });
    expect(toggledSourceFilter(some, "Billboard", music)).toEqual({ mode: "all" });
    expect(toggledSourceFilter({ mode: "some", sources: ["IGN"] }, "IGN", ["IGN", "Kotaku"])).toEqual({ mode: "none" });
    expect(toggledSourceFilter({ mode: "none" }, "IGN", ["IGN"])).toEqual({ mode: "all" });
  });

  it.each([
    [
      { mode: "some" as const, sources: ["Pitchfork", "Gone"] },
      { mode: "some", sources: ["Pitchfork"] },
    ],
    [{ mode: "some" as const, sources: ["Gone"] }, { mode: "none" }],
    [{ mode: "some" as const, sources: ["Pitchfork"] }, null],
    [{ mode: "all" as const }, null],
  ])("prunes %j to %j", (state, pruned) => {
    expect(prunedSourceFilter(state, music)).toEqual(pruned);
  });
});
