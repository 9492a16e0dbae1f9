import { render } from "@testing-library/react";
import { Bookmark, Check, Ellipsis, FolderPlus, Pause, Play, Square, SquareCheck, Star, Trash2 } from "lucide-react";
import type { LucideIcon } from "lucide-react";
import { describe, expect, it } from "vitest";
import { drawIcon, icons } from "./icon";

const html = (node: React.ReactElement) => render(node).container.innerHTML;

describe("drawn icons", () => {
  const cases: [keyof typeof icons, LucideIcon][] = [
    ["bookmark", Bookmark],
    ["check", Check],
    ["ellipsis", Ellipsis],
    ["folderPlus", FolderPlus],
    ["pause", Pause],
    ["play", Play],
    ["square", Square],
    ["squareCheck", SquareCheck],
    ["star", Star],
    ["trash", Trash2],
  ];
  it.each(cases)("draws %s as the package's own component does", (name, Component) => {
    expect(html(drawIcon(icons[name]))).toBe(html(<Component />));
    expect(html(drawIcon(icons[name], "size-4 text-primary"))).toBe(
      html(<Component className="size-4 text-primary" />),
    );
  });
});
