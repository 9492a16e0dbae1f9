// The sign-in dialog driven by a user, against the test backend's service.
import { render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { authStore } from "@/lib/auth/auth-store";
import { installFakeBridge } from "@/test/fake-bridge";
import { type AuthTenant } from "@/test/auth-backend";
import { skipWithout, TEST_BACKEND } from "@/test/native-build";
import { useAuthBackend } from "@/test/use-auth-backend";
import { AuthModal } from "./auth-modal";

let tenant: AuthTenant;

function renderModal() {
  const onOpenChange = vi.fn();
  const onSuccess = vi.fn();
  const user = userEvent.setup();
  const view = render(<AuthModal open onOpenChange={onOpenChange} onSuccess={onSuccess} />);
  return { user, onOpenChange, onSuccess, view };
}

describe.skipIf(skipWithout(TEST_BACKEND))("AuthModal", () => {
  const current = useAuthBackend();

  beforeEach(() => {
    tenant = current.tenant();
    vi.spyOn(console, "log").mockImplementation(() => {});
    vi.spyOn(console, "warn").mockImplementation(() => {});
    vi.spyOn(console, "error").mockImplementation(() => {});
  });

  it(
    "signs in with a code: checks, sends the trimmed address, keeps only digits, closes on success",
    { timeout: 60_000 },
    async () => {
      const { user, onOpenChange, onSuccess } = renderModal();
      expect(screen.getByRole("heading", { name: "Sign in" })).toBeInTheDocument();
      expect(
        screen.getByText("Sign in to sync your boards, mutes, and preferences across devices."),
      ).toBeInTheDocument();

      await user.type(screen.getByLabelText("Email"), "   ");
      await user.click(screen.getByRole("button", { name: "Continue with email" }));
      expect(screen.getByText("Please enter your email")).toBeInTheDocument();

      await user.clear(screen.getByLabelText("Email"));
      await user.type(screen.getByLabelText("Email"), "  modal@example.test ");
      await user.click(screen.getByRole("button", { name: "Continue with email" }));
      expect(await screen.findByText("Enter verification code")).toBeInTheDocument();
      expect(screen.queryByText("Please enter your email")).not.toBeInTheDocument();
      expect(screen.getByText("modal@example.test").tagName).toBe("STRONG");
      const code = (await tenant.otp("modal@example.test"))!;
      expect(code).toMatch(/^\d{6}$/);

      const input = screen.getByLabelText("Verification code");
      expect(input).toHaveFocus();
      expect(input).toHaveAttribute("inputmode", "numeric");
      expect(input).toHaveAttribute("placeholder", "000000");
      const verify = screen.getByRole("button", { name: "Verify code" });
      await user.type(input, "12 3-4ab");
      expect(input).toHaveValue("1234");
      expect(verify).toBeDisabled();

      const wrong = code === "000000" ? "111111" : "000000";
      await user.clear(input);
      await user.type(input, wrong);
      await user.click(verify);
      expect(await screen.findByText("Token has expired or is invalid")).toBeInTheDocument();
      expect(onSuccess).not.toHaveBeenCalled();

      await user.clear(input);
      await user.type(input, `${code.slice(0, 3)} ${code.slice(3)}`);
      expect(input).toHaveValue(code);
      await user.click(verify);
      await waitFor(() => expect(onSuccess).toHaveBeenCalledTimes(1));
      expect(onOpenChange).toHaveBeenCalledWith(false);
      expect(authStore.getSnapshot().user?.email).toBe("modal@example.test");
    },
  );

  it("goes back for another address and resends without showing a result", { timeout: 60_000 }, async () => {
    const { user } = renderModal();
    await user.type(screen.getByLabelText("Email"), "back@example.test");
    await user.click(screen.getByRole("button", { name: "Continue with email" }));
    await screen.findByText("Enter verification code");
    const first = await tenant.otp("back@example.test");

    await user.click(screen.getByRole("button", { name: "Resend code" }));
    await waitFor(async () => expect(await tenant.otp("back@example.test")).not.toBe(first));
    expect(screen.getByText("Enter verification code")).toBeInTheDocument();

    await user.type(screen.getByLabelText("Verification code"), "12");
    await user.click(screen.getByRole("button", { name: "Use a different email" }));
    expect(screen.getByLabelText("Email")).toHaveValue("back@example.test");
    await user.click(screen.getByRole("button", { name: "Continue with email" }));
    expect(await screen.findByLabelText("Verification code")).toHaveValue("");
  });

  it("shows the backend's message and stays on the step", { timeout: 60_000 }, async () => {
    await tenant.setMode({ status: 429 });
    const { user } = renderModal();
    await user.type(screen.getByLabelText("Email"), "down@example.test");
    await user.click(screen.getByRole("button", { name: "Continue with email" }));
    expect(await screen.findByText("Injected failure of the authentication service")).toBeInTheDocument();
    expect(screen.getByLabelText("Email")).toBeEnabled();
  });

  it("opens the browser for Google and keeps waiting; closing resets the dialog", { timeout: 60_000 }, async () => {
    const bridge = installFakeBridge();
    const { user, onOpenChange, view } = renderModal();
    await user.type(screen.getByLabelText("Email"), "reset@example.test");
    await user.click(screen.getByRole("button", { name: "Continue with Google" }));
    expect(await screen.findByText("Opening browser...")).toBeInTheDocument();
    await waitFor(() => expect(bridge.api.opener.openUrl).toHaveBeenCalledTimes(1));
    expect(screen.getByText("Opening browser...")).toBeInTheDocument();
    expect(screen.getByLabelText("Email")).toBeDisabled();

    await user.keyboard("{Escape}");
    expect(onOpenChange).toHaveBeenCalledWith(false);
    view.rerender(<AuthModal open={false} onOpenChange={onOpenChange} />);
    view.rerender(<AuthModal open onOpenChange={onOpenChange} />);
    expect(screen.getByLabelText("Email")).toHaveValue("");
    expect(screen.getByRole("button", { name: "Continue with Google" })).toBeEnabled();
  });

  it("ends the busy state without text when the browser cannot be opened", { timeout: 60_000 }, async () => {
    const bridge = installFakeBridge();
    bridge.api.opener.openUrl.mockRejectedValue("not allowed to open this address" as never);
    const { user } = renderModal();
    await user.click(screen.getByRole("button", { name: "Continue with Google" }));
    await waitFor(() => expect(screen.getByRole("button", { name: "Continue with Google" })).toBeEnabled());
    expect(screen.queryByText("not allowed to open this address")).not.toBeInTheDocument();
  });
});
