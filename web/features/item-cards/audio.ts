"use client";
// The in-page player as the cards use it. Without a player on the page the
// cards show no audio button.
import { createContext, useContext } from "react";

export interface AudioTrack {
  url: string;
  title: string;
  artist: string;
  artwork?: string;
}

export interface AudioControls {
  currentTrack: AudioTrack | null;
  isPlaying: boolean;
  play(track: AudioTrack): void;
  pause(): void;
}

export const AudioControlsContext = createContext<AudioControls | null>(null);

export function useAudioControls(): AudioControls | null {
  return useContext(AudioControlsContext);
}
