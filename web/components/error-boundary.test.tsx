import { fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { ErrorBoundary } from "./error-boundary";

vi.setConfig({ testTimeout: 30_000 });

function Broken({ broken }: { broken: boolean }) {
  if (broken) throw new Error("bad record");
  return <p>pane</p>;
}

function Page() {
  const [broken, setBroken] = useState(true);
  return (
    <>
      <ErrorBoundary area="sidebar">
        <Broken broken={broken} />
      </ErrorBoundary>
      <button type="button" onClick={() => setBroken(false)}>
        mend
      </button>
      <p>main column</p>
    </>
  );
}

describe("error boundary", () => {
  it("shows its pane's failure, keeps the rest of the page, and retries", () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    render(<Page />);
    expect(screen.getByRole("alert")).toHaveTextContent("Something went wrong in the sidebar.");
    expect(screen.getByRole("alert")).toHaveTextContent("bad record");
    expect(screen.getByText("main column")).toBeInTheDocument();
    expect(error).toHaveBeenCalledWith("[ErrorBoundary] sidebar failed:", expect.any(Error), expect.any(String));
    fireEvent.click(screen.getByRole("button", { name: "mend" }));
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    expect(screen.getByText("pane")).toBeInTheDocument();
  });
});
