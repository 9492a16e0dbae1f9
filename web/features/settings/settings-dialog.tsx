"use client";
// The settings dialog: account and sync, appearance, visible categories.
// Every change applies at once. The confirmation and the last failed turn-off
// live in this component, outside the dialog's content, so they survive
// closing and reopening it; the tab starts anew on each opening.
import {
  AlertTriangle,
  Cloud,
  HardDrive,
  LayoutGrid,
  Loader2,
  Monitor,
  Moon,
  Palette,
  Sun,
  User,
  type LucideIcon,
} from "lucide-react";
import { useState } from "react";
import {
  AlertDialog,
  AlertDialogAction,
  AlertDialogCancel,
  AlertDialogContent,
  AlertDialogDescription,
  AlertDialogFooter,
  AlertDialogTitle,
} from "@/components/ui/alert-dialog";
import { Button } from "@/components/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogTitle } from "@/components/ui/dialog";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "@/components/ui/select";
import { Switch } from "@/components/ui/switch";
import { Tabs, TabsContent, TabsList, TabsTrigger } from "@/components/ui/tabs";
import { cn } from "@/lib/utils";
import { COLOR_PALETTES, FONT_FAMILIES, type ColorPalette, type Theme } from "@/features/appearance/appearance";
import { useAppearance } from "@/features/appearance/appearance-context";
import { useAuth } from "@/features/auth/use-auth";
import { CATEGORIES, CATEGORY_LABELS } from "@/features/categories/categories";
import { useHiddenCategories } from "@/features/categories/hidden-categories";
import { useSyncContext } from "@/features/sync/sync-context";
import { useSyncPreference } from "@/features/sync/sync-preference";

export type SettingsTab = "account" | "appearance" | "categories";

const TABS: { id: SettingsTab; label: string; icon: LucideIcon }[] = [
  { id: "account", label: "Account", icon: User },
  { id: "appearance", label: "Appearance", icon: Palette },
  { id: "categories", label: "Categories", icon: LayoutGrid },
];

const THEME_BUTTONS: { id: Theme; label: string; icon: LucideIcon }[] = [
  { id: "light", label: "Light", icon: Sun },
  { id: "dark", label: "Dark", icon: Moon },
  { id: "system", label: "System", icon: Monitor },
];

// Fixed dots, not the palettes' own variables: every swatch shows its colours in any palette.
const SWATCHES: Record<ColorPalette, [string, string]> = {
  default: ["#1a1a1a", "#737373"],
  ocean: ["#2973b3", "#4ba3db"],
  forest: ["#1a7a4c", "#2eb86a"],
  rose: ["#d93a5d", "#e8758f"],
};

export interface SettingsDialogProps {
  open: boolean;
  onOpenChange(open: boolean): void;
  initialTab?: SettingsTab;
}

export function SettingsDialog({ open, onOpenChange, initialTab = "account" }: SettingsDialogProps) {
  const [tab, setTab] = useState<SettingsTab>(initialTab);
  const [wasOpen, setWasOpen] = useState(open);
  const [confirmOpen, setConfirmOpen] = useState(false);
  const [migrationError, setMigrationError] = useState<string | null>(null);
  const { disableSync } = useSyncContext();

  if (open !== wasOpen) {
    setWasOpen(open);
    if (open) setTab(initialTab);
  }

  const confirmDisable = async () => {
    setConfirmOpen(false);
    setMigrationError(null);
    const result = await disableSync();
    if (!result.success) setMigrationError(result.error || "Migration failed");
  };

  return (
    <>
      <Dialog open={open} onOpenChange={onOpenChange}>
        <DialogContent className="sm:max-w-lg">
          <div className="space-y-1.5">
            <DialogTitle>Settings</DialogTitle>
            <DialogDescription>Manage your account and preferences</DialogDescription>
          </div>
          <Tabs value={tab} onValueChange={(value) => setTab(value as SettingsTab)} className="flex flex-col gap-4">
            <TabsList className="grid w-full grid-cols-3">
              {TABS.map(({ id, label, icon: Icon }) => (
                <TabsTrigger key={id} value={id} aria-label={label}>
                  <Icon />
                  <span className="hidden sm:inline">{label}</span>
                </TabsTrigger>
              ))}
            </TabsList>
            <TabsContent value="account">
              <AccountTab migrationError={migrationError} onRequestDisable={() => setConfirmOpen(true)} />
            </TabsContent>
            <TabsContent value="appearance">
              <AppearanceTab />
            </TabsContent>
            <TabsContent value="categories">
              <CategoriesTab />
            </TabsContent>
          </Tabs>
          <div className="flex justify-end">
            <Button variant="outline" onClick={() => onOpenChange(false)}>
              Close
            </Button>
          </div>
        </DialogContent>
      </Dialog>
      <AlertDialog open={confirmOpen} onOpenChange={setConfirmOpen}>
        <AlertDialogContent>
          <AlertDialogTitle>Disable Cloud Sync?</AlertDialogTitle>
          <AlertDialogDescription asChild>
            <div>
              <p>
                Your data will be copied to local storage. <strong>Cloud data will be preserved</strong> in case you
                want to re-sync later.
              </p>
              <p>This device will stop syncing with the cloud until you re-enable sync.</p>
            </div>
          </AlertDialogDescription>
          <AlertDialogFooter>
            <AlertDialogCancel>Cancel</AlertDialogCancel>
            <AlertDialogAction
              onClick={(event) => {
                event.preventDefault();
                void confirmDisable();
              }}
            >
              Disable Sync
            </AlertDialogAction>
          </AlertDialogFooter>
        </AlertDialogContent>
      </AlertDialog>
    </>
  );
}

function AccountTab({ migrationError, onRequestDisable }: { migrationError: string | null; onRequestDisable(): void }) {
  const { user, isAuthenticated } = useAuth();
  const { syncEnabled, setSyncEnabled, isLoading } = useSyncPreference();
  const { isDisablingSyncInProgress, isCloud, isInitialSyncComplete } = useSyncContext();
  // The first sync of a sign-in moves records between users; turning sync
  // off before it ends would race that move.
  const initialSyncRunning = isCloud && !isInitialSyncComplete;
  const busy = isLoading || isDisablingSyncInProgress || initialSyncRunning;

  return (
    <div className="space-y-4">
      {isAuthenticated && user && (
        <div className="space-y-1">
          <p className="text-sm text-muted-foreground">Signed in as</p>
          <p className="text-sm font-medium">{user.email}</p>
        </div>
      )}
      <div className="flex items-center justify-between gap-4">
        <div className="space-y-0.5">
          <p className="text-sm font-medium">Cloud Sync</p>
          <p className="text-sm text-muted-foreground">Sync your boards and preferences across devices</p>
        </div>
        {busy ? (
          <Loader2 className="size-5 animate-spin text-muted-foreground" aria-label="Loading" />
        ) : (
          <Switch
            aria-label="Cloud Sync"
            checked={syncEnabled}
            onCheckedChange={(on) => (on ? void setSyncEnabled(true) : onRequestDisable())}
          />
        )}
      </div>
      {isDisablingSyncInProgress && (
        <div className="flex items-center gap-2 text-sm text-warning">
          <Loader2 className="size-4 animate-spin" />
          Migrating data to local storage...
        </div>
      )}
      {migrationError !== null && !isDisablingSyncInProgress && (
        <div role="alert" className="flex gap-3 rounded-md border border-destructive/50 bg-destructive/10 p-3">
          <AlertTriangle className="size-5 shrink-0 text-destructive" />
          <div className="space-y-1">
            <p className="text-sm font-medium text-destructive">Migration failed</p>
            <p className="text-sm text-destructive/90">{migrationError}</p>
          </div>
        </div>
      )}
      {migrationError === null && !isDisablingSyncInProgress && (
        <div className="flex items-center gap-3 rounded-md border bg-muted/40 p-3">
          {syncEnabled ? (
            <Cloud className="size-5 shrink-0 text-info" />
          ) : (
            <HardDrive className="size-5 shrink-0 text-muted-foreground" />
          )}
          <div>
            <p className="text-sm font-medium">{syncEnabled ? "Sync enabled" : "Local storage"}</p>
            <p className="text-sm text-muted-foreground">
              {syncEnabled ? "Your data syncs to the cloud" : "Your data stays on this device only"}
            </p>
          </div>
        </div>
      )}
      {!isAuthenticated && syncEnabled && <p className="text-sm text-warning">Sign in to start syncing your data</p>}
    </div>
  );
}

function AppearanceTab() {
  const { theme, fontFamily, colorPalette, setTheme, setFontFamily, setColorPalette } = useAppearance();
  return (
    <div className="space-y-5">
      <div className="space-y-2">
        <p className="text-sm font-medium">Theme</p>
        <div className="grid grid-cols-3 gap-1 rounded-lg border p-1">
          {THEME_BUTTONS.map(({ id, label, icon: Icon }) => (
            <Button
              key={id}
              variant={theme === id ? "default" : "ghost"}
              size="sm"
              aria-pressed={theme === id}
              onClick={() => setTheme(id)}
            >
              <Icon />
              {label}
            </Button>
          ))}
        </div>
      </div>
      <div className="space-y-2">
        <p id="settings-font" className="text-sm font-medium">
          Font
        </p>
        <Select value={fontFamily} onValueChange={setFontFamily}>
          <SelectTrigger aria-labelledby="settings-font">
            <SelectValue placeholder="Select font" />
          </SelectTrigger>
          <SelectContent>
            {FONT_FAMILIES.map((font) => (
              <SelectItem key={font.id} value={font.id} style={{ fontFamily: `var(${font.variable})` }}>
                {font.label}
              </SelectItem>
            ))}
          </SelectContent>
        </Select>
      </div>
      <div className="space-y-2">
        <p className="text-sm font-medium">Color Palette</p>
        <div className="grid grid-cols-4 gap-2">
          {COLOR_PALETTES.map(({ id, label }) => (
            <button
              key={id}
              type="button"
              aria-pressed={colorPalette === id}
              onClick={() => setColorPalette(id)}
              className={cn(
                "flex flex-col items-center gap-1.5 rounded-md border p-2 text-xs transition-colors hover:bg-accent",
                colorPalette === id && "border-primary bg-primary/10 hover:bg-primary/10",
              )}
            >
              <span className="flex gap-1" aria-hidden>
                {SWATCHES[id].map((colour) => (
                  <span key={colour} className="size-2.5 rounded-full" style={{ backgroundColor: colour }} />
                ))}
              </span>
              {label}
            </button>
          ))}
        </div>
      </div>
    </div>
  );
}

function CategoriesTab() {
  const { visibleCategories, toggleCategory, isHidden } = useHiddenCategories();
  return (
    <div className="space-y-3">
      <div className="flex items-center justify-between gap-4">
        <p className="text-sm text-muted-foreground">Hide categories you don&apos;t need.</p>
        <p className="text-sm text-muted-foreground">
          {visibleCategories.length} of {CATEGORIES.length} visible
        </p>
      </div>
      <div className="divide-y rounded-md border">
        {CATEGORIES.map((id) => (
          <div key={id} className="flex items-center justify-between px-3 py-2.5">
            <span className="text-sm font-medium">{CATEGORY_LABELS[id]}</span>
            <Switch
              aria-label={`Toggle ${CATEGORY_LABELS[id]} visibility`}
              checked={!isHidden(id)}
              onCheckedChange={() => toggleCategory(id)}
            />
          </div>
        ))}
      </div>
    </div>
  );
}
