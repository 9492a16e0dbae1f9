import {
  BookmarkIcon,
  CloudIcon,
  FilterIcon,
  LayoutGridIcon,
  LayersIcon,
  MonitorIcon,
  MoonIcon,
  RssIcon,
  VolumeXIcon,
} from "lucide-react";
import { Reveal } from "./reveal";
import { SectionHeading } from "./section-heading";

const FEATURES = [
  { icon: LayersIcon, title: "Multi-Category Feeds", text: "Music, TV shows, games and books, each its own feed." },
  { icon: RssIcon, title: "Custom RSS Feeds", text: "Add any feed and read it beside the built-in sources." },
  { icon: BookmarkIcon, title: "Boards & Collections", text: "Save items to Read Later or boards of your own." },
  { icon: VolumeXIcon, title: "Mute Sources & Phrases", text: "Silence a source or a phrase in one category." },
  { icon: FilterIcon, title: "Source Filtering", text: "Narrow a category to the sources you trust." },
  { icon: LayoutGridIcon, title: "Multiple View Modes", text: "Magazine cards or a dense list of titles." },
  { icon: MoonIcon, title: "Dark Mode & Themes", text: "Light, dark or the system's choice, with palettes." },
  { icon: CloudIcon, title: "Cloud Sync", text: "Carry boards and read marks to your other machines." },
  { icon: MonitorIcon, title: "Native Desktop App", text: "A small, fast program that starts in a moment." },
];

export function FeatureGridSection() {
  return (
    <section className="mx-auto max-w-6xl px-6 py-24">
      <SectionHeading title="Everything you need" subtitle="And nothing that gets in the way." />
      <div className="grid gap-4 sm:grid-cols-2 lg:grid-cols-3">
        {FEATURES.map((f, i) => (
          <Reveal key={f.title} margin={50} delay={i * 0.1} className="group hover-lift rounded-xl border bg-card p-5">
            <f.icon className="icon-bounce mb-3 size-5" />
            <h3 className="font-semibold">{f.title}</h3>
            <p className="mt-1 text-sm text-muted-foreground">{f.text}</p>
          </Reveal>
        ))}
      </div>
    </section>
  );
}
