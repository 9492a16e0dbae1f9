"use client";
// The page's podcast player: one audio element, reused for every track.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { AudioControlsContext } from "@/features/item-cards/audio";
import { linkForLog } from "@/lib/log";

export interface Track {
  url: string;
  title: string;
  artist: string;
  artwork?: string;
  /** Seconds; replaces the length the file reports when not zero. */
  duration?: number;
}

export interface AudioValue {
  currentTrack: Track | null;
  isPlaying: boolean;
  currentTime: number;
  duration: number;
  volume: number;
  play(track: Track): void;
  pause(): void;
  resume(): void;
  seek(seconds: number): void;
  setVolume(level: number): void;
  stop(): void;
}

const AudioContext = createContext<AudioValue | null>(null);

export function useAudio(): AudioValue {
  const value = useContext(AudioContext);
  if (!value) throw new Error("useAudio must be used within an AudioProvider");
  return value;
}

const clamp01 = (level: number) => Math.min(1, Math.max(0, level));

export function AudioProvider({ children }: { children: ReactNode }) {
  const element = useRef<HTMLAudioElement>(null);
  const [currentTrack, setCurrentTrack] = useState<Track | null>(null);
  // The loaded track as play() must see it, before React has re-rendered.
  const track = useRef<Track | null>(null);
  const [isPlaying, setIsPlaying] = useState(false);
  const [currentTime, setCurrentTime] = useState(0);
  const [duration, setDuration] = useState(0);
  const [volume, setVolumeState] = useState(1);

  // A source that cannot play leaves the track loaded but stopped, so the
  // bar shows it can be retried or closed. A play() cut short by pause() or
  // by the next load is no failure; a broken source is logged by "error".
  const startPlaying = useCallback((el: HTMLAudioElement) => {
    setIsPlaying(true);
    el.play()?.catch((error: unknown) => {
      // A DOMException, which need not be an Error in every engine.
      const { name, message } = (error ?? {}) as { name?: string; message?: string };
      if (name === "AbortError") return;
      if (name !== "NotSupportedError") console.warn(`[Audio] Playback refused: ${message ?? String(error)}`);
      setIsPlaying(false);
    });
  }, []);

  const play = useCallback(
    (next: Track) => {
      const el = element.current;
      if (!el) return;
      if (track.current?.url !== next.url) {
        track.current = next;
        setCurrentTrack(next);
        el.src = next.url;
        el.load();
      }
      startPlaying(el);
    },
    [startPlaying],
  );

  const pause = useCallback(() => {
    element.current?.pause();
    setIsPlaying(false);
  }, []);

  const resume = useCallback(() => {
    const el = element.current;
    if (el && track.current) startPlaying(el);
  }, [startPlaying]);

  const seek = useCallback((seconds: number) => {
    if (element.current) element.current.currentTime = seconds;
    setCurrentTime(seconds);
  }, []);

  const setVolume = useCallback((level: number) => {
    const clamped = clamp01(level);
    if (element.current) element.current.volume = clamped;
    setVolumeState(clamped);
  }, []);

  const stop = useCallback(() => {
    const el = element.current;
    if (el) {
      el.pause();
      el.currentTime = 0;
    }
    track.current = null;
    setCurrentTrack(null);
    setIsPlaying(false);
    setCurrentTime(0);
    setDuration(0);
  }, []);

  useEffect(() => {
    if (element.current) element.current.volume = volume;
  }, [volume]);

  const trackDuration = currentTrack?.duration;
  useEffect(() => {
    const el = element.current;
    if (!el) return;
    const handlers: Record<string, () => void> = {
      timeupdate: () => setCurrentTime(el.currentTime),
      loadedmetadata: () => setDuration(trackDuration ? trackDuration : el.duration),
      ended: () => {
        setIsPlaying(false);
        setCurrentTime(0);
      },
      play: () => setIsPlaying(true),
      pause: () => setIsPlaying(false),
      error: () => {
        // A source emptied by stop() or replaced is no failure of a track.
        if (!track.current || !el.error) return;
        console.warn(
          `[Audio] Source failed to load: ${linkForLog(el.currentSrc || track.current.url)} (code ${el.error.code})`,
        );
        setIsPlaying(false);
      },
    };
    for (const [name, handler] of Object.entries(handlers)) el.addEventListener(name, handler);
    return () => {
      for (const [name, handler] of Object.entries(handlers)) el.removeEventListener(name, handler);
    };
  }, [trackDuration]);

  const value = useMemo<AudioValue>(
    () => ({ currentTrack, isPlaying, currentTime, duration, volume, play, pause, resume, seek, setVolume, stop }),
    [currentTrack, isPlaying, currentTime, duration, volume, play, pause, resume, seek, setVolume, stop],
  );

  return (
    <AudioContext.Provider value={value}>
      <AudioControlsContext.Provider value={value}>
        <audio ref={element} preload="metadata" data-testid="audio-element" />
        {children}
      </AudioControlsContext.Provider>
    </AudioContext.Provider>
  );
}
