import { Reveal } from "./reveal";
import { SectionHeading } from "./section-heading";

const STEPS = [
  { title: "Choose your feeds", text: "Pick the categories you care about and add feeds of your own." },
  { title: "Curate your experience", text: "Mute what you never want to see and filter to the sources you like." },
  { title: "Read anywhere", text: "Read in the app, save for later, and sync when you sign in." },
];

export function HowItWorksSection() {
  return (
    <section id="how-it-works" className="mx-auto max-w-4xl px-6 py-24">
      <SectionHeading title="How it works" subtitle="Three steps to a feed that is yours." />
      <ol className="grid gap-6 md:grid-cols-3">
        {STEPS.map((s, i) => (
          <Reveal key={s.title} margin={50} delay={i * 0.1}>
            <li className="list-none rounded-xl border bg-card p-6">
              <span className="mb-3 flex size-8 items-center justify-center rounded-full bg-primary text-sm font-semibold text-primary-foreground">
                {i + 1}
              </span>
              <h3 className="font-semibold">{s.title}</h3>
              <p className="mt-1 text-sm text-muted-foreground">{s.text}</p>
            </li>
          </Reveal>
        ))}
      </ol>
    </section>
  );
}
