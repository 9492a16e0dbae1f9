import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { icons } from "./icon";
import { MenuButton, MenuButtonItem } from "./menu-button";

function rows(entries: () => void) {
  return (
    <>
      {["first", "second"].map((name) => (
        <MenuButton key={name} label={`Actions of ${name}`} icon={icons.ellipsis}>
          {() => {
            entries();
            return <MenuButtonItem>Mute {name}</MenuButtonItem>;
          }}
        </MenuButton>
      ))}
    </>
  );
}

describe("menu button", () => {
  it("builds its entries and ids only once opened, each menu tied to its own button", async () => {
    const user = userEvent.setup();
    const entries = vi.fn();
    const { rerender } = render(rows(entries));
    rerender(rows(entries));
    const buttons = screen.getAllByRole("button");
    expect(entries).not.toHaveBeenCalled();
    for (const button of buttons) expect(button).not.toHaveAttribute("id");

    const ids = [];
    for (const [i, button] of buttons.entries()) {
      await user.click(button);
      const menu = await screen.findByRole("menu");
      expect(menu).toHaveTextContent(["Mute first", "Mute second"][i]);
      expect(button).toHaveAttribute("aria-controls", menu.id);
      expect(menu).toHaveAttribute("aria-labelledby", button.id);
      expect(menu).toHaveAccessibleName(`Actions of ${["first", "second"][i]}`);
      ids.push(menu.id);
      await user.keyboard("{Escape}");
    }
    expect(new Set(ids).size).toBe(2);
    expect(entries).toHaveBeenCalled();
  });
});
