"use client";
// The sign-in dialog: a one-time code by e-mail, or a Google account through
// the system browser.
import { KeyRound, Loader2, Mail } from "lucide-react";
import { useEffect, useRef, useState, type FormEvent } from "react";
import { Button } from "@/components/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogTitle } from "@/components/ui/dialog";
import { useAuth } from "../use-auth";

type Step = "email" | "otp";
type Busy = null | "email" | "otp" | "google";

export interface AuthModalProps {
  open: boolean;
  onOpenChange(open: boolean): void;
  onSuccess?(): void;
}

function GoogleMark() {
  return (
    <svg viewBox="0 0 24 24" aria-hidden="true" className="size-4">
      <path fill="#4285F4" d="M22.56 12.25c0-.78-.07-1.53-.2-2.25H12v4.26h5.92a5.06 5.06 0 0 1-2.2 3.32v2.77h3.57c2.08-1.92 3.27-4.74 3.27-8.1z" />
      <path fill="#34A853" d="M12 23c2.97 0 5.46-.98 7.28-2.66l-3.57-2.77c-.98.66-2.23 1.06-3.71 1.06-2.86 0-5.29-1.93-6.16-4.53H2.18v2.84A11 11 0 0 0 12 23z" />
      <path fill="#FBBC05" d="M5.84 14.1a6.6 6.6 0 0 1 0-4.2V7.06H2.18a11 11 0 0 0 0 9.88l3.66-2.84z" />
      <path fill="#EA4335" d="M12 5.38c1.62 0 3.06.56 4.21 1.64l3.15-3.15A10.56 10.56 0 0 0 12 1 11 11 0 0 0 2.18 7.06l3.66 2.84C6.71 7.3 9.14 5.38 12 5.38z" />
    </svg>
  );
}

const inputClass =
  "h-9 w-full rounded-md border bg-transparent px-3 text-sm shadow-xs outline-none focus-visible:ring-[3px] focus-visible:ring-ring/50 disabled:opacity-50";

export function AuthModal({ open, onOpenChange, onSuccess }: AuthModalProps) {
  const { signInWithEmail, verifyOtp, signInWithGoogle } = useAuth();
  const [step, setStep] = useState<Step>("email");
  const [email, setEmail] = useState("");
  const [code, setCode] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState<Busy>(null);
  const codeInput = useRef<HTMLInputElement>(null);
  const disabled = busy !== null;

  useEffect(() => {
    if (open && step === "otp") codeInput.current?.focus();
  }, [open, step]);

  const close = () => {
    setEmail("");
    setCode("");
    setError(null);
    setStep("email");
    setBusy(null);
    onOpenChange(false);
  };

  const submitEmail = async (event: FormEvent) => {
    event.preventDefault();
    setError(null);
    const trimmed = email.trim();
    if (!trimmed) {
      setError("Please enter your email");
      return;
    }
    setBusy("email");
    const { error: failure } = await signInWithEmail(trimmed);
    setBusy(null);
    if (failure) {
      setError(failure.message);
      return;
    }
    setCode("");
    setStep("otp");
  };

  const submitCode = async (event: FormEvent) => {
    event.preventDefault();
    setError(null);
    const trimmed = code.trim();
    if (!trimmed || trimmed.length !== 6) {
      setError("Please enter the 6-digit code");
      return;
    }
    setBusy("otp");
    const { error: failure } = await verifyOtp(email.trim(), trimmed);
    setBusy(null);
    if (failure) {
      setError(failure.message);
      return;
    }
    onOpenChange(false);
    onSuccess?.();
  };

  const google = async () => {
    setError(null);
    setBusy("google");
    const { error: failure } = await signInWithGoogle();
    if (failure) {
      setBusy(null);
      setError(failure.message || null);
    }
  };

  const resend = () => {
    setError(null);
    void signInWithEmail(email.trim());
  };

  const errorLine = error ? <p className="text-center text-sm text-destructive">{error}</p> : null;

  return (
    <Dialog open={open} onOpenChange={(next) => (next ? onOpenChange(true) : close())}>
      <DialogContent className="sm:max-w-[448px]">
        <div className="flex flex-col gap-2">
          <DialogTitle>Sign in</DialogTitle>
          <DialogDescription>Sign in to sync your boards, mutes, and preferences across devices.</DialogDescription>
        </div>
        {step === "email" ? (
          <div className="flex flex-col gap-4">
            <form onSubmit={submitEmail} className="flex flex-col gap-3">
              <label htmlFor="auth-email" className="text-sm font-medium">
                Email
              </label>
              <input
                id="auth-email"
                type="email"
                autoComplete="email"
                placeholder="you@example.com"
                value={email}
                onChange={(e) => setEmail(e.target.value)}
                disabled={disabled}
                className={inputClass}
              />
              <Button type="submit" className="w-full" disabled={disabled}>
                {busy === "email" ? <Loader2 className="animate-spin" /> : <Mail />}
                Continue with email
              </Button>
            </form>
            <div className="flex items-center gap-3 text-xs text-muted-foreground">
              <hr className="flex-1" />
              <span>Or</span>
              <hr className="flex-1" />
            </div>
            <Button type="button" variant="outline" className="w-full" onClick={google} disabled={disabled}>
              {busy === "google" ? (
                <>
                  <Loader2 className="animate-spin" />
                  Opening browser...
                </>
              ) : (
                <>
                  <GoogleMark />
                  Continue with Google
                </>
              )}
            </Button>
            {errorLine}
            <p className="text-center text-xs text-muted-foreground">
              Your data stays private. We only sync your preferences.
            </p>
          </div>
        ) : (
          <form onSubmit={submitCode} className="flex flex-col gap-4">
            <div className="flex flex-col items-center gap-2 text-center">
              <KeyRound className="size-8 text-muted-foreground" aria-hidden="true" />
              <h3 className="font-semibold">Enter verification code</h3>
              <p className="text-sm text-muted-foreground">
                We sent a 6-digit code to <strong>{email.trim()}</strong>
              </p>
            </div>
            <label htmlFor="auth-code" className="text-sm font-medium">
              Verification code
            </label>
            <input
              id="auth-code"
              ref={codeInput}
              type="text"
              inputMode="numeric"
              pattern="[0-9]*"
              maxLength={6}
              autoComplete="one-time-code"
              placeholder="000000"
              value={code}
              onChange={(e) => setCode(e.target.value.replace(/\D/g, "").slice(0, 6))}
              disabled={disabled}
              className={`${inputClass} h-12 text-center font-mono text-2xl tracking-[0.5em]`}
            />
            <Button type="submit" className="w-full" disabled={disabled || code.length !== 6}>
              {busy === "otp" && <Loader2 className="animate-spin" />}
              Verify code
            </Button>
            {errorLine}
            <div className="flex justify-between">
              <Button
                type="button"
                variant="link"
                size="sm"
                disabled={disabled}
                onClick={() => {
                  setStep("email");
                  setCode("");
                  setError(null);
                }}
              >
                Use a different email
              </Button>
              <Button type="button" variant="link" size="sm" disabled={disabled} onClick={resend}>
                Resend code
              </Button>
            </div>
          </form>
        )}
      </DialogContent>
    </Dialog>
  );
}
