import { BlocksIcon, HardDriveIcon, PaletteIcon } from "lucide-react";
import { Reveal } from "./reveal";
import { SectionHeading } from "./section-heading";

const PILLARS = [
  {
    icon: HardDriveIcon,
    title: "Local-First",
    text: "Your boards, read marks and filters live on your machine. Sync is there when you want it.",
    tags: ["Offline", "Private", "Fast", "Yours"],
  },
  {
    icon: BlocksIcon,
    title: "Composable",
    text: "Start from curated sources, add any RSS, Atom or JSON feed, and narrow each category.",
    tags: ["RSS", "Atom", "JSON Feed", "Filters"],
  },
  {
    icon: PaletteIcon,
    title: "Customizable",
    text: "Pick the theme, typeface and palette that make long reading easy on the eyes.",
    tags: ["Themes", "Fonts", "Palettes", "Layouts"],
  },
];

export function FeaturesSection() {
  return (
    <section id="features" className="mx-auto max-w-6xl px-6 py-24">
      <SectionHeading title="Built different" subtitle="Three ideas behind every screen." />
      <div className="grid gap-6 md:grid-cols-3">
        {PILLARS.map((p, i) => (
          <Reveal key={p.title} margin={50} delay={i * 0.1} className="hover-lift rounded-xl border bg-card p-6">
            <p.icon className="mb-4 size-6" />
            <h3 className="text-lg font-semibold">{p.title}</h3>
            <p className="mt-2 text-sm text-muted-foreground">{p.text}</p>
            <div className="mt-4 flex flex-wrap gap-2">
              {p.tags.map((t) => (
                <span key={t} className="rounded-full bg-secondary px-2 py-0.5 text-xs">
                  {t}
                </span>
              ))}
            </div>
          </Reveal>
        ))}
      </div>
    </section>
  );
}
