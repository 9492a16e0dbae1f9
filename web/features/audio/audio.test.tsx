import { act, fireEvent, render, renderHook, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { AudioProvider, useAudio, type AudioValue } from "./audio-provider";
import { AudioPlayerBar } from "./components/audio-player-bar";
import { formatTime } from "./format-time";

// Rendering Radix widgets with user events is slow on a busy machine.
vi.setConfig({ testTimeout: 20_000 });

// The slider measures its thumb; jsdom has no layout to observe.
globalThis.ResizeObserver ??= class {
  observe() {}
  unobserve() {}
  disconnect() {}
};

// jsdom has no media playback: the element's methods are stubs, and each
// test fires the events a playing element would.
let playResult: () => Promise<void>;
beforeEach(() => {
  playResult = () => Promise.resolve();
  vi.spyOn(HTMLMediaElement.prototype, "play").mockImplementation(() => playResult());
  vi.spyOn(HTMLMediaElement.prototype, "pause").mockImplementation(() => {});
  vi.spyOn(HTMLMediaElement.prototype, "load").mockImplementation(() => {});
});

const EPISODE = {
  url: "http://127.0.0.1:1/ep1.mp3",
  title: "Episode 1",
  artist: "Pod",
  artwork: "http://127.0.0.1:1/art.png",
};
const OTHER = { url: "http://127.0.0.1:1/ep2.mp3", title: "Episode 2", artist: "" };

function renderPlayer() {
  let audio!: AudioValue;
  function Grab() {
    audio = useAudio();
    return null;
  }
  render(
    <AudioProvider>
      <Grab />
      <AudioPlayerBar />
    </AudioProvider>,
  );
  const element = screen.getByTestId("audio-element") as HTMLAudioElement;
  return { audio: () => audio, element };
}

function setMedia(el: HTMLMediaElement, props: Partial<Record<"currentTime" | "duration", number>>) {
  for (const [key, value] of Object.entries(props))
    Object.defineProperty(el, key, { value, configurable: true, writable: true });
}

describe("formatTime", () => {
  it.each([
    [5, "0:05"],
    [65.9, "1:05"],
    [3725, "62:05"],
    [0, "0:00"],
    [-1, "0:00"],
    [Infinity, "0:00"],
    [NaN, "0:00"],
  ])("%s reads %s", (seconds, text) => {
    expect(formatTime(seconds)).toBe(text);
  });
});

describe("AudioProvider", () => {
  it("throws outside a provider", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => renderHook(() => useAudio())).toThrow("useAudio must be used within an AudioProvider");
  });

  it("loads a new track, continues the same one, and switches to another", () => {
    const { audio, element } = renderPlayer();
    expect(screen.queryByTestId("audio-player-bar")).toBeNull();
    act(() => audio().play(EPISODE));
    expect(element.getAttribute("src")).toBe(EPISODE.url);
    expect(element.preload).toBe("metadata");
    expect(HTMLMediaElement.prototype.load).toHaveBeenCalledOnce();
    expect(audio().isPlaying).toBe(true);
    expect(screen.getByRole("button", { name: "Pause" })).toBeInTheDocument();

    setMedia(element, { duration: 120, currentTime: 30 });
    fireEvent(element, new Event("loadedmetadata"));
    fireEvent(element, new Event("timeupdate"));
    expect(screen.getByTestId("elapsed")).toHaveTextContent("0:30");
    expect(screen.getByTestId("total")).toHaveTextContent("2:00");

    act(() => audio().pause());
    expect(audio().isPlaying).toBe(false);
    // Same enclosure again: no reload, the first track object stays.
    act(() => audio().play({ ...EPISODE, title: "Renamed" }));
    expect(HTMLMediaElement.prototype.load).toHaveBeenCalledOnce();
    expect(audio().currentTrack?.title).toBe("Episode 1");
    expect(audio().isPlaying).toBe(true);

    act(() => audio().play(OTHER));
    expect(element.getAttribute("src")).toBe(OTHER.url);
    expect(screen.getByText("Episode 2")).toBeInTheDocument();
    // No artist line, and the muted square instead of artwork.
    expect(screen.queryByText("Pod")).toBeNull();
    expect(screen.queryByRole("img")).toBeNull();
    // The length stays until the new metadata arrives.
    expect(audio().duration).toBe(120);
  });

  it("follows the element's play, pause and ended events", () => {
    const { audio, element } = renderPlayer();
    act(() => audio().play(EPISODE));
    setMedia(element, { duration: 60, currentTime: 59 });
    fireEvent(element, new Event("loadedmetadata"));
    fireEvent(element, new Event("pause"));
    expect(audio().isPlaying).toBe(false);
    fireEvent(element, new Event("play"));
    expect(audio().isPlaying).toBe(true);
    fireEvent(element, new Event("ended"));
    expect(audio().isPlaying).toBe(false);
    expect(screen.getByTestId("elapsed")).toHaveTextContent("0:00");
    expect(screen.getByTestId("total")).toHaveTextContent("1:00");
    expect(screen.getByRole("button", { name: "Play" })).toBeInTheDocument();
  });

  it("uses a track's own duration over the file's", () => {
    const { audio, element } = renderPlayer();
    act(() => audio().play({ ...EPISODE, duration: 90 }));
    setMedia(element, { duration: Infinity });
    fireEvent(element, new Event("loadedmetadata"));
    expect(audio().duration).toBe(90);
  });

  it("shows 0:00 for a stream without a finite length", () => {
    const { audio, element } = renderPlayer();
    act(() => audio().play(EPISODE));
    setMedia(element, { duration: Infinity });
    fireEvent(element, new Event("loadedmetadata"));
    expect(screen.getByTestId("total")).toHaveTextContent("0:00");
  });

  it.each([
    [1.5, 1],
    [-0.2, 0],
    [0.25, 0.25],
  ])("setVolume(%s) gives %s", (level, expected) => {
    const { audio, element } = renderPlayer();
    act(() => audio().setVolume(level));
    expect(audio().volume).toBe(expected);
    expect(element.volume).toBe(expected);
  });

  it("stop hides the bar and resets; the same enclosure then loads afresh", () => {
    const { audio, element } = renderPlayer();
    act(() => audio().play(EPISODE));
    setMedia(element, { duration: 60, currentTime: 20 });
    fireEvent(element, new Event("loadedmetadata"));
    act(() => audio().stop());
    expect(screen.queryByTestId("audio-player-bar")).toBeNull();
    expect(audio()).toMatchObject({ currentTrack: null, isPlaying: false, currentTime: 0, duration: 0 });
    expect(element.currentTime).toBe(0);
    act(() => audio().play(EPISODE));
    expect(HTMLMediaElement.prototype.load).toHaveBeenCalledTimes(2);
  });

  it("resume does nothing without a track", () => {
    const { audio } = renderPlayer();
    act(() => audio().resume());
    expect(HTMLMediaElement.prototype.play).not.toHaveBeenCalled();
    expect(audio().isPlaying).toBe(false);
  });
});

describe("playback failures", () => {
  it("a source that fails to load stops, keeps the track and is logged once", () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const { audio, element } = renderPlayer();
    act(() => audio().play(EPISODE));
    Object.defineProperty(element, "error", { value: { code: 4 }, configurable: true });
    fireEvent(element, new Event("error"));
    expect(audio().isPlaying).toBe(false);
    expect(audio().currentTrack).toBe(EPISODE);
    expect(screen.getByRole("button", { name: "Play" })).toBeInTheDocument();
    expect(warn).toHaveBeenCalledOnce();
    expect(String(warn.mock.calls[0][0])).toMatch(/^\[Audio\] /);
  });

  it.each([
    ["refused", new DOMException("no gesture", "NotAllowedError"), false],
    ["unsupported source", new DOMException("no source", "NotSupportedError"), false],
    ["cut short by the next load", new DOMException("interrupted", "AbortError"), true],
  ])("a play request %s", async (_name, error, stillPlaying) => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    playResult = () => Promise.reject(error);
    const { audio } = renderPlayer();
    await act(async () => audio().play(EPISODE));
    expect(audio().isPlaying).toBe(stillPlaying);
    expect(audio().currentTrack).toBe(EPISODE);
  });
});

describe("AudioPlayerBar", () => {
  it("mutes and restores the level, keeping the remembered level when the slider goes to 0", async () => {
    const { audio } = renderPlayer();
    act(() => audio().play(EPISODE));
    act(() => audio().setVolume(0.6));
    await userEvent.click(screen.getByRole("button", { name: "Mute" }));
    expect(audio().volume).toBe(0);
    await userEvent.click(screen.getByRole("button", { name: "Unmute" }));
    expect(audio().volume).toBe(0.6);
    act(() => audio().setVolume(0));
    await userEvent.click(screen.getByRole("button", { name: "Unmute" }));
    expect(audio().volume).toBe(0.6);
  });

  it("keeps the level to restore while the bar is closed", async () => {
    const { audio } = renderPlayer();
    act(() => audio().play(EPISODE));
    act(() => audio().setVolume(0.6));
    await userEvent.click(screen.getByRole("button", { name: "Mute" }));
    await userEvent.click(screen.getByRole("button", { name: "Close player" }));
    act(() => audio().play(OTHER));
    await userEvent.click(screen.getByRole("button", { name: "Unmute" }));
    expect(audio().volume).toBe(0.6);
  });

  it("unmutes to full volume when the mute button was never used", async () => {
    const { audio } = renderPlayer();
    act(() => audio().play(EPISODE));
    act(() => audio().setVolume(0));
    await userEvent.click(screen.getByRole("button", { name: "Unmute" }));
    expect(audio().volume).toBe(1);
  });

  it("shows the volume popover on hover and hides it 300 ms after the pointer left", () => {
    vi.useFakeTimers();
    try {
      const { audio } = renderPlayer();
      act(() => audio().play(EPISODE));
      const button = screen.getByRole("button", { name: "Mute" });
      fireEvent.mouseEnter(button);
      const popover = screen.getByTestId("volume-popover");
      fireEvent.mouseLeave(button);
      act(() => vi.advanceTimersByTime(200));
      fireEvent.mouseEnter(popover);
      act(() => vi.advanceTimersByTime(500));
      expect(screen.getByTestId("volume-popover")).toBeInTheDocument();
      fireEvent.mouseLeave(popover);
      act(() => vi.advanceTimersByTime(299));
      expect(screen.getByTestId("volume-popover")).toBeInTheDocument();
      act(() => vi.advanceTimersByTime(1));
      expect(screen.queryByTestId("volume-popover")).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });

  it("seeks in whole seconds from the keyboard", () => {
    const { audio, element } = renderPlayer();
    act(() => audio().play(EPISODE));
    setMedia(element, { duration: 100.5, currentTime: 10 });
    fireEvent(element, new Event("loadedmetadata"));
    fireEvent(element, new Event("timeupdate"));
    const seek = screen.getByRole("slider", { name: "Seek" });
    fireEvent.keyDown(seek, { key: "ArrowRight" });
    expect(audio().currentTime).toBe(11);
    fireEvent.keyDown(seek, { key: "PageUp" });
    expect(audio().currentTime).toBe(21);
    fireEvent.keyDown(seek, { key: "End" });
    expect(audio().currentTime).toBe(100.5);
    expect(element.currentTime).toBe(100.5);
  });

  it("closes the player", async () => {
    const { audio } = renderPlayer();
    act(() => audio().play(EPISODE));
    expect(screen.getByRole("img", { name: "Episode 1" })).toHaveAttribute("src", EPISODE.artwork);
    expect(screen.getByText("Pod")).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "Close player" }));
    expect(screen.queryByTestId("audio-player-bar")).toBeNull();
  });
});
