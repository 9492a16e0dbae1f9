"use client";
// The account area at the foot of the sidebar: sign-in when signed out; when
// signed in, the address with the account settings and sign-out.
import { Loader2, LogIn, LogOut, Settings, User } from "lucide-react";
import { useState } from "react";
import { Button } from "@/components/ui/button";
import {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuSeparator,
  DropdownMenuTrigger,
} from "@/components/ui/dropdown-menu";
import { SettingsDialog } from "@/features/settings/settings-dialog";
import { useSyncContext } from "@/features/sync/sync-context";
import { useAuth } from "../use-auth";
import { AuthModal } from "./auth-modal";

export function AccountMenu() {
  const { user, isLoading, signOut } = useAuth();
  const { isSyncEnabled } = useSyncContext();
  const [signInOpen, setSignInOpen] = useState(false);
  const [settingsOpen, setSettingsOpen] = useState(false);

  if (isLoading) {
    return (
      <div className="flex items-center gap-2 px-2 py-2 text-sm text-muted-foreground opacity-60">
        <Loader2 className="size-4 animate-spin" />
        Loading...
      </div>
    );
  }

  if (!user) {
    return (
      <>
        <Button variant="ghost" className="w-full justify-start font-normal" onClick={() => setSignInOpen(true)}>
          <LogIn />
          Sign in
        </Button>
        <AuthModal open={signInOpen} onOpenChange={setSignInOpen} />
      </>
    );
  }

  return (
    <>
      <DropdownMenu>
        <DropdownMenuTrigger asChild>
          <Button variant="ghost" className="w-full justify-start font-normal">
            <span className="flex size-6 shrink-0 items-center justify-center rounded-full bg-muted">
              <User className="size-3.5" />
            </span>
            <span className="truncate">{user.email}</span>
          </Button>
        </DropdownMenuTrigger>
        <DropdownMenuContent align="start" className="w-56">
          <div className="px-2 py-1.5">
            <p className="truncate text-sm font-medium">{user.email}</p>
            <p className="text-xs text-muted-foreground">{isSyncEnabled ? "Synced to cloud" : "Local storage"}</p>
          </div>
          <DropdownMenuSeparator />
          <DropdownMenuItem onSelect={() => setSettingsOpen(true)}>
            <Settings />
            Account Settings
          </DropdownMenuItem>
          <DropdownMenuItem onSelect={() => void signOut()}>
            <LogOut />
            Sign out
          </DropdownMenuItem>
        </DropdownMenuContent>
      </DropdownMenu>
      <SettingsDialog open={settingsOpen} onOpenChange={setSettingsOpen} />
    </>
  );
}
