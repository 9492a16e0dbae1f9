import { Reveal } from "./reveal";

export function SectionHeading({ title, subtitle }: { title: string; subtitle: string }) {
  return (
    <Reveal className="mb-12 text-center">
      <h2 className="text-3xl font-bold tracking-tight md:text-4xl">{title}</h2>
      <p className="mt-3 text-muted-foreground">{subtitle}</p>
    </Reveal>
  );
}
