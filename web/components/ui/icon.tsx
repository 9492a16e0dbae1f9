// Icons drawn as plain SVG elements from lucide's icon data, with lucide's
// attributes and classes. An icon is no component of its own, so a long list
// with several icons per row mounts their elements and nothing more.
import type { LucideIconData } from "lucide-react";
import { createElement, type ReactElement } from "react";
import * as bookmark from "lucide-react/dist/esm/icons/bookmark.mjs";
import * as check from "lucide-react/dist/esm/icons/check.mjs";
import * as ellipsis from "lucide-react/dist/esm/icons/ellipsis.mjs";
import * as folderPlus from "lucide-react/dist/esm/icons/folder-plus.mjs";
import * as pause from "lucide-react/dist/esm/icons/pause.mjs";
import * as play from "lucide-react/dist/esm/icons/play.mjs";
import * as square from "lucide-react/dist/esm/icons/square.mjs";
import * as squareCheck from "lucide-react/dist/esm/icons/square-check.mjs";
import * as star from "lucide-react/dist/esm/icons/star.mjs";
import * as trash from "lucide-react/dist/esm/icons/trash.mjs";

export type IconData = LucideIconData;

// Each icon module exports the data its component draws; the package's types
// declare only the component.
function data(module: object): IconData {
  const icon = (module as { __iconData?: IconData }).__iconData;
  if (!icon?.node) throw new Error("lucide-react: an icon module without its icon data");
  return icon;
}

export const icons = {
  bookmark: data(bookmark),
  check: data(check),
  ellipsis: data(ellipsis),
  folderPlus: data(folderPlus),
  pause: data(pause),
  play: data(play),
  square: data(square),
  squareCheck: data(squareCheck),
  star: data(star),
  trash: data(trash),
};

interface Drawn {
  className: string;
  children: ReactElement[];
}

// Elements are immutable: every drawing of an icon shares its shapes.
const drawn = new WeakMap<IconData, Drawn>();

function shapes(icon: IconData): Drawn {
  let d = drawn.get(icon);
  if (!d) {
    const names = [icon.name, ...(icon.aliases ?? [])].filter((n): n is string => typeof n === "string" && n !== "");
    d = {
      className: ["lucide", ...names.map((n) => `lucide-${n}`)].join(" "),
      children: icon.node.map(([tag, attrs]) => createElement(tag, attrs)),
    };
    drawn.set(icon, d);
  }
  return d;
}

/** The icon as an `<svg>` element, hidden from assistive technology; `className` adds to lucide's classes. */
export function drawIcon(icon: IconData, className?: string): ReactElement {
  const { className: own, children } = shapes(icon);
  const width = icon.size ?? icon.width ?? 24;
  const height = icon.size ?? icon.height ?? 24;
  return (
    <svg
      xmlns="http://www.w3.org/2000/svg"
      width={24}
      height={24}
      viewBox={`0 0 ${width} ${height}`}
      fill="none"
      stroke="currentColor"
      strokeWidth={2}
      strokeLinecap="round"
      strokeLinejoin="round"
      className={className ? `${own} ${className}` : own}
      aria-hidden="true"
    >
      {children}
    </svg>
  );
}
