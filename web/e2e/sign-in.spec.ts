// Sign-in journeys: the page, built with stand-in backend settings that the
// static server points at a tenant of the real test backend, with the real
// core behind the shell's bridge.
import type { ConsoleMessage, Page } from "@playwright/test";
import { expect } from "./support/fixtures";
import { authTest } from "./support/auth-fixtures";
import { actAsShell } from "./support/shell";
import { skipWithout, TEST_BACKEND } from "../test/native-build";

const test = authTest.extend<{ consoleLines: string[] }>({
  consoleLines: async ({}, use) => use([]),
});

const noBackend = skipWithout(TEST_BACKEND);
test.skip(noBackend !== false, noBackend || undefined);
// A journey passes the start-up splash on every load and reload, and a
// loaded two-core machine takes up to 40 s for the longest.
test.describe.configure({ timeout: 120_000 });

function record(page: Page, lines: string[]) {
  page.on("console", (m: ConsoleMessage) => lines.push(m.text()));
}

/** Every secret of the journey; none may reach a console line. */
async function secretsOf(page: Page, extra: string[]): Promise<string[]> {
  const stored = await page.evaluate(() => localStorage.getItem("sb-auth-token"));
  const session = stored ? JSON.parse(stored) : null;
  return [...extra, session?.access_token, session?.refresh_token].filter((s): s is string => Boolean(s));
}

function expectNoSecrets(lines: string[], secrets: string[]) {
  for (const secret of secrets) {
    expect(
      lines.filter((l) => l.includes(secret)),
      "console lines carrying a secret",
    ).toEqual([]);
  }
}

test("e-mail code sign-in from the start page, its dialog states and messages; a reload keeps the session", async ({
  page,
  tenant,
  backend,
  consoleLines,
}) => {
  record(page, consoleLines);
  // The hosted application the start page sends a signed-in visitor to.
  await page.route("https://web.kolvex.app/**", (route) =>
    route.fulfill({ body: "hosted app", contentType: "text/plain" }),
  );
  await page.goto("/");
  await page.getByRole("navigation").getByRole("button", { name: "Sign In" }).first().click();
  const dialog = page.getByRole("dialog", { name: "Sign in" });
  await expect(dialog).toBeVisible();
  await expect(dialog.getByText("Sign in to sync your boards, mutes, and preferences across devices.")).toBeVisible();
  await expect(dialog.getByText("Your data stays private. We only sync your preferences.")).toBeVisible();

  await dialog.getByRole("button", { name: "Continue with email" }).click();
  await expect(dialog.getByText("Please enter your email")).toBeVisible();

  await tenant.setMode({ status: 500 });
  await dialog.getByLabel("Email").fill("walker@example.test");
  await dialog.getByRole("button", { name: "Continue with email" }).click();
  await expect(
    dialog.getByText("The sign-in service cannot be reached right now. Please try again later."),
  ).toBeVisible();
  await tenant.setMode({ status: 0, delay_ms: 600 });

  await dialog.getByRole("button", { name: "Continue with email" }).click();
  await expect(dialog.getByLabel("Email")).toBeDisabled();
  await expect(dialog.getByRole("button", { name: "Continue with Google" })).toBeDisabled();
  await expect(dialog.getByText("Enter verification code")).toBeVisible();
  await tenant.setMode({ delay_ms: 0 });
  await expect(dialog.getByText("We sent a 6-digit code to walker@example.test")).toBeVisible();
  const code = (await tenant.otp("walker@example.test"))!;

  const input = dialog.getByLabel("Verification code");
  await expect(input).toBeFocused();
  await input.pressSequentially("12-ab 3");
  await expect(input).toHaveValue("123");
  await expect(dialog.getByRole("button", { name: "Verify code" })).toBeDisabled();
  await input.fill(code === "000000" ? "111111" : "000000");
  await dialog.getByRole("button", { name: "Verify code" }).click();
  await expect(dialog.getByText("Token has expired or is invalid")).toBeVisible();

  await input.fill(code);
  await dialog.getByRole("button", { name: "Verify code" }).click();
  await page.waitForURL("https://web.kolvex.app/**");

  await page.goto("/");
  await expect.poll(() => consoleLines.includes("[useAuth] Initial session: true")).toBe(true);
  const user = await page.evaluate(() => JSON.parse(localStorage.getItem("sb-auth-token")!).user.email);
  expect(user).toBe("walker@example.test");
  expectNoSecrets(consoleLines, await secretsOf(page, [code, backend.anonKey]));
});

test.describe("in the desktop shell", () => {
  test.beforeEach(async ({ page, core, consoleLines }) => {
    record(page, consoleLines);
    await actAsShell(page, { coreUrl: core.url });
  });

  async function signInWithGoogle(page: Page, browserPage: Page, lines: string[]): Promise<string> {
    await page.goto("/app");
    const sidebar = page.getByRole("navigation", { name: "Sidebar" });
    await sidebar.getByRole("button", { name: "Sign in" }).click();
    const dialog = page.getByRole("dialog", { name: "Sign in" });
    await dialog.getByRole("button", { name: "Continue with Google" }).click();
    await expect(dialog.getByText("Opening browser...")).toBeVisible();
    await expect
      .poll(() => page.evaluate(() => (window as unknown as { __openedUrls: string[] }).__openedUrls.length))
      .toBe(1);
    const opened = await page.evaluate(() => (window as unknown as { __openedUrls: string[] }).__openedUrls[0]);

    // The system browser: the provider sends it back to the callback page.
    record(browserPage, lines);
    const landed = await browserPage.goto(opened);
    const callback = new URL(landed!.url());
    expect(callback.pathname).toBe("/auth/desktop-callback");
    const code = callback.searchParams.get("code")!;
    expect(code).toBeTruthy();
    await expect(browserPage.getByRole("heading", { name: "Sign in successful" })).toBeVisible();
    await expect(browserPage.getByText("You can close this tab")).toBeVisible();
    // The code left the browser's history before the hand-over.
    expect(browserPage.url()).not.toContain(code);
    expect(lines).toContain("[DesktopCallback] Redirecting to: kolvex://auth/callback");

    // The system hands the link to the running program: a second launch.
    const link = `kolvex://auth/callback${callback.search}`;
    await page.evaluate(
      (url) => (window as unknown as { __deliverSecondLaunchLink(u: string): void }).__deliverSecondLaunchLink(url),
      link,
    );
    return code;
  }

  test("Google sign-in through the browser and the callback link; reload keeps it; sign-out", async ({
    page,
    context,
    tenant,
    backend,
    consoleLines,
  }) => {
    await tenant.setMode({ oauth_identity: "google-walker@example.test" });
    const browserPage = await context.browser()!.newPage();
    const code = await signInWithGoogle(page, browserPage, consoleLines);
    const sidebar = page.getByRole("navigation", { name: "Sidebar" });
    await expect(sidebar.getByRole("button", { name: "google-walker@example.test" })).toBeVisible();
    const secrets = await secretsOf(page, [code, backend.anonKey]);

    await page.reload();
    await expect(sidebar.getByRole("button", { name: "google-walker@example.test" })).toBeVisible();

    await sidebar.getByRole("button", { name: "google-walker@example.test" }).click();
    const menu = page.getByRole("menu");
    await expect(menu.getByText("Local storage")).toBeVisible();
    await menu.getByRole("menuitem", { name: "Sign out" }).click();
    await expect(sidebar.getByRole("button", { name: "Sign in" })).toBeVisible();
    // The page shows the sign-out at once; the stored session goes once the
    // backend has answered the logout.
    await expect
      .poll(() => page.evaluate(() => Object.keys(localStorage).filter((k) => k.startsWith("sb-"))))
      .toEqual([]);
    const logout = (await tenant.log()).filter((r) => r.method === "POST" && r.path.endsWith("/logout"));
    expect(logout.map((r) => r.query)).toEqual(["scope=local"]);

    await page.reload();
    await expect(sidebar.getByRole("button", { name: "Sign in" })).toBeVisible();
    expectNoSecrets(consoleLines, secrets);
    await browserPage.close();
  });

  test("a link carrying tokens is refused", async ({ page, tenant, backend, consoleLines }) => {
    // A session of another account, as a hostile page would send it.
    const email = "intruder@example.test";
    const headers = { apikey: backend.anonKey, "Content-Type": "application/json" };
    await fetch(`${tenant.url}/auth/v1/otp`, { method: "POST", headers, body: JSON.stringify({ email }) });
    const code = (await tenant.otp(email))!;
    const session = await (
      await fetch(`${tenant.url}/auth/v1/verify`, {
        method: "POST",
        headers,
        body: JSON.stringify({ email, token: code, type: "email" }),
      })
    ).json();

    await page.goto("/app");
    const sidebar = page.getByRole("navigation", { name: "Sidebar" });
    await expect(sidebar.getByRole("button", { name: "Sign in" })).toBeVisible();
    const link = `kolvex://auth/callback#access_token=${session.access_token}&refresh_token=${session.refresh_token}&expires_in=3600&token_type=bearer`;
    await page.evaluate(
      (url) => (window as unknown as { __deliverSecondLaunchLink(u: string): void }).__deliverSecondLaunchLink(url),
      link,
    );
    await expect
      .poll(() => consoleLines.find((l) => l.startsWith("[DeepLink] Ignoring tokens in callback URL")))
      .toBe("[DeepLink] Ignoring tokens in callback URL, only a code is accepted: access_token, refresh_token");
    await expect(sidebar.getByRole("button", { name: "Sign in" })).toBeVisible();
    expect(await page.evaluate(() => localStorage.getItem("sb-auth-token"))).toBeNull();
    expectNoSecrets(consoleLines, [code, session.access_token, session.refresh_token, backend.anonKey]);
  });
});
