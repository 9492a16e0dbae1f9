import { render, renderHook, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "@/test/fake-bridge";
import { DesktopRedirect } from "./components/desktop-redirect";
import { LandingNav } from "./components/landing-nav";
import { OAuthCodeHandler } from "./components/oauth-code-handler";
import { useGoToApp } from "./hooks/use-go-to-app";

const router = { replace: vi.fn(), push: vi.fn() };
vi.mock("next/navigation", () => ({ useRouter: () => router }));

beforeEach(() => {
  router.replace.mockReset();
  router.push.mockReset();
  window.history.replaceState(null, "", "/");
});

describe("DesktopRedirect", () => {
  it("inside the shell shows Loading... and replaces the route with /app", () => {
    installFakeBridge();
    render(<DesktopRedirect />);
    expect(screen.getByText("Loading...")).toBeInTheDocument();
    expect(router.replace).toHaveBeenCalledWith("/app");
    expect(router.push).not.toHaveBeenCalled();
  });

  it("in a browser renders nothing and stays", () => {
    const { container } = render(<DesktopRedirect />);
    expect(container).toBeEmptyDOMElement();
    expect(router.replace).not.toHaveBeenCalled();
  });
});

describe("going to the app", () => {
  it("inside the shell pushes /app as a client route", () => {
    installFakeBridge();
    renderHook(() => useGoToApp()).result.current();
    expect(router.push).toHaveBeenCalledWith("/app");
  });

  it("in a browser loads the hosted application", () => {
    const assign = vi.fn();
    const location = window.location;
    Object.defineProperty(window, "location", {
      configurable: true,
      value: {
        ...location,
        set href(v: string) {
          assign(v);
        },
      },
    });
    try {
      renderHook(() => useGoToApp()).result.current();
    } finally {
      Object.defineProperty(window, "location", { configurable: true, value: location });
    }
    expect(router.push).not.toHaveBeenCalled();
    expect(assign).toHaveBeenCalledWith(expect.stringMatching(/^https:\/\//));
  });
});

describe("OAuthCodeHandler", () => {
  it("passes the code on encoded, so it cannot add parameters", () => {
    window.history.replaceState(null, "", "/?code=" + encodeURIComponent("x&next=https://evil.example"));
    render(<OAuthCodeHandler />);
    const target = router.replace.mock.calls[0][0] as string;
    const query = new URLSearchParams(target.split("?")[1]);
    expect(target.startsWith("/auth/callback?code=")).toBe(true);
    expect(query.get("code")).toBe("x&next=https://evil.example");
    expect(query.getAll("next")).toHaveLength(1);
  });

  it("does nothing without a code", () => {
    render(<OAuthCodeHandler />);
    expect(router.replace).not.toHaveBeenCalled();
  });
});

describe("LandingNav", () => {
  it("below the medium breakpoint opens its links in a side sheet titled Navigation", async () => {
    installFakeBridge();
    render(<LandingNav />);
    await userEvent.click(screen.getByRole("button", { name: "Open menu" }));
    const sheet = screen.getByRole("dialog", { name: "Navigation" });
    expect(sheet).toHaveTextContent("Features");
    expect(sheet).toHaveTextContent("How It Works");
    await userEvent.click(screen.getAllByRole("button", { name: "Get Started" }).at(-1)!);
    expect(router.push).toHaveBeenCalledWith("/app");
  });
});
