"use client";
// The bar of the page's player: the loaded track with play, seek, volume and close.
import { Pause, Play, Volume1, Volume2, VolumeX, X } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { Button } from "@/components/ui/button";
import { Slider } from "@/components/ui/slider";
import { useAudio } from "../audio-provider";
import { formatTime } from "../format-time";

const HIDE_POPOVER_MS = 300;

interface RestoreLevel {
  restoreLevel: number;
  setRestoreLevel(level: number): void;
}

function VolumeControl({ restoreLevel, setRestoreLevel }: RestoreLevel) {
  const { volume, setVolume } = useAudio();
  const [popover, setPopover] = useState(false);
  const hideTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (hideTimer.current) clearTimeout(hideTimer.current);
    },
    [],
  );

  const show = () => {
    if (hideTimer.current) clearTimeout(hideTimer.current);
    hideTimer.current = null;
    setPopover(true);
  };
  const hideSoon = () => {
    if (hideTimer.current) clearTimeout(hideTimer.current);
    hideTimer.current = setTimeout(() => {
      hideTimer.current = null;
      setPopover(false);
    }, HIDE_POPOVER_MS);
  };
  const toggleMute = () => {
    if (volume > 0) {
      setRestoreLevel(volume);
      setVolume(0);
    } else {
      setVolume(restoreLevel > 0 ? restoreLevel : 1);
    }
  };
  const Icon = volume === 0 ? VolumeX : volume < 0.5 ? Volume1 : Volume2;
  return (
    <div className="relative">
      <Button
        variant="ghost"
        size="icon-sm"
        aria-label={volume === 0 ? "Unmute" : "Mute"}
        onClick={toggleMute}
        onMouseEnter={show}
        onMouseLeave={hideSoon}
      >
        <Icon />
      </Button>
      {popover && (
        <div
          data-testid="volume-popover"
          className="absolute bottom-full left-1/2 mb-2 -translate-x-1/2 rounded-md border bg-popover p-3 shadow-md"
          onMouseEnter={show}
          onMouseLeave={hideSoon}
        >
          <Slider
            orientation="vertical"
            aria-label="Volume"
            min={0}
            max={1}
            step={0.01}
            value={[volume]}
            onValueChange={([level]) => setVolume(level)}
            className="h-24"
          />
        </div>
      )}
    </div>
  );
}

export function AudioPlayerBar() {
  const { currentTrack, isPlaying, currentTime, duration, pause, resume, seek, stop } = useAudio();
  // Held here, not in the volume control, which goes with the hidden bar:
  // the level to restore lasts as long as the page.
  const [restoreLevel, setRestoreLevel] = useState(1);
  if (!currentTrack) return null;
  return (
    <div
      data-testid="audio-player-bar"
      className="fixed inset-x-0 bottom-0 z-40 border-t bg-background/95 shadow-lg backdrop-blur md:inset-x-auto md:bottom-4 md:left-1/2 md:w-[calc(100%-2rem)] md:max-w-md md:-translate-x-1/2 md:rounded-lg md:border"
    >
      <div className="flex items-center gap-2 p-2">
        {currentTrack.artwork ? (
          <img
            src={currentTrack.artwork}
            alt={currentTrack.title}
            className="size-10 shrink-0 rounded-md object-cover"
          />
        ) : (
          <div className="flex size-10 shrink-0 items-center justify-center rounded-md bg-muted">
            <Play className="size-4 text-muted-foreground" />
          </div>
        )}
        <Button
          variant="ghost"
          size="icon-sm"
          aria-label={isPlaying ? "Pause" : "Play"}
          onClick={isPlaying ? pause : resume}
        >
          {isPlaying ? <Pause /> : <Play />}
        </Button>
        <div className="min-w-0 flex-1">
          <p className="truncate text-sm font-medium">{currentTrack.title}</p>
          {currentTrack.artist && <p className="truncate text-xs text-muted-foreground">{currentTrack.artist}</p>}
        </div>
        <div className="flex items-center gap-1">
          <span data-testid="elapsed" className="w-7 text-right text-[10px] tabular-nums text-muted-foreground">
            {formatTime(currentTime)}
          </span>
          <Slider
            aria-label="Seek"
            min={0}
            max={duration > 0 ? duration : 100}
            step={1}
            value={[currentTime]}
            onValueChange={([seconds]) => seek(seconds)}
            className="w-16"
          />
          <span data-testid="total" className="w-7 text-[10px] tabular-nums text-muted-foreground">
            {formatTime(duration)}
          </span>
        </div>
        <VolumeControl restoreLevel={restoreLevel} setRestoreLevel={setRestoreLevel} />
        <Button
          variant="ghost"
          size="icon-sm"
          aria-label="Close player"
          className="text-muted-foreground hover:text-foreground"
          onClick={stop}
        >
          <X />
        </Button>
      </div>
    </div>
  );
}
