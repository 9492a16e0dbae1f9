import { cn } from "@/lib/utils";

/** A card's title: the button that opens the item in the reader. */
export function CardTitle({ title, isRead, onOpen }: { title: string; isRead: boolean; onOpen(): void }) {
  return (
    <button
      type="button"
      onClick={onOpen}
      className={cn(
        "line-clamp-2 text-left font-semibold leading-snug hover:underline",
        isRead && "text-muted-foreground",
      )}
    >
      {title}
    </button>
  );
}
