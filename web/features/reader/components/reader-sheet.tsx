"use client";
// The reader: one item in a side panel over the page.
import * as Dialog from "@radix-ui/react-dialog";
import { format } from "date-fns";
import { Bookmark, Check, Clock, ExternalLink, Link2, User, XIcon } from "lucide-react";
import { useEffect, useId, useMemo, useRef, useState } from "react";
import type { FeedItem } from "@/lib/bridge/types";
import { openUrl } from "@/lib/bridge/native-bridge";
import type { Board } from "@/lib/storage/records";
import type { CreateBoardResult } from "@/features/records/use-boards";
import { Badge } from "@/components/ui/badge";
import { Button } from "@/components/ui/button";
import { icons } from "@/components/ui/icon";
import { Tooltip } from "@/components/ui/tooltip";
import { BoardMenu } from "@/features/item-cards/shared";
import { relativeTime } from "@/features/item-cards/dates";
import { cn } from "@/lib/utils";
import { decodeEntities } from "../entities";
import { galleryImages, readerPrimaryImage } from "../images";
import { linkForLog } from "@/lib/log";
import { articleLinkTarget } from "../links";
import { buildReaderParagraphs, snippetText } from "../paragraphs";
import { removeRelatedStories } from "../related-stories";
import { ReaderGallery, ReaderHero, useHero } from "./reader-images";
import { ReaderText } from "./reader-text";

export interface ReaderSheetProps {
  item: FeedItem | null;
  open: boolean;
  onOpenChange(open: boolean): void;
  boards: Board[];
  isInReadLater: boolean;
  boardsForItem: Board[];
  // Without these the Read Later and board buttons are not shown.
  onAddToReadLater?(): void;
  onRemoveFromReadLater?(): void;
  onAddToBoard?(boardId: string): void;
  onRemoveFromBoard?(boardId: string): void;
  onCreateBoard?(name: string): Promise<CreateBoardResult>;
}

const COPIED_MS = 2000;

/** What the reader works out from an item's content, once per content. */
function useReaderContent(item: FeedItem) {
  const { content, imageUrl, imageExtraction, contentSnippet } = item;
  return useMemo(() => {
    const cleaned = content ? removeRelatedStories(content) : null;
    const source = { imageUrl, imageExtraction, cleaned };
    const paragraphs = content ? buildReaderParagraphs(content) : [];
    const fullText = paragraphs.length > 0 && paragraphs.join(" ").length > (contentSnippet?.length ?? 0);
    return {
      primary: readerPrimaryImage(source),
      gallery: galleryImages(source),
      paragraphs: fullText ? paragraphs : null,
      snippet: fullText ? "" : snippetText(contentSnippet),
    };
  }, [content, imageUrl, imageExtraction, contentSnippet]);
}

function useCopied() {
  const [copied, setCopied] = useState(false);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());
  useEffect(() => {
    const pending = timers.current;
    return () => pending.forEach(clearTimeout);
  }, []);
  const copy = async (text: string) => {
    try {
      await navigator.clipboard.writeText(text);
    } catch (error) {
      console.warn("[Reader] Copy failed:", error instanceof Error ? error.message : String(error));
      return;
    }
    setCopied(true);
    const timer = setTimeout(() => {
      timers.current.delete(timer);
      setCopied(false);
    }, COPIED_MS);
    timers.current.add(timer);
  };
  return { copied, copy };
}

function CircleButton({ label, ...props }: React.ComponentProps<typeof Button> & { label: string }) {
  return (
    <Tooltip content={label}>
      <Button variant="outline" size="icon-sm" className="rounded-full" aria-label={label} {...props} />
    </Tooltip>
  );
}

function publishedOn(pubDate: string): string | undefined {
  const date = new Date(pubDate);
  return Number.isNaN(date.getTime()) ? undefined : format(date, "MMMM d, yyyy");
}

function openArticle(link: string) {
  const url = articleLinkTarget(link, undefined);
  if (url) void openUrl(url);
  else console.warn(`[Reader] Link not opened: ${linkForLog(link)}`);
}

function ReaderPanel(props: ReaderSheetProps & { item: FeedItem }) {
  const { item, open, boards, isInReadLater, boardsForItem } = props;
  const content = useReaderContent(item);
  const hero = useHero({ link: item.link, primary: content.primary, open });
  const { copied, copy } = useCopied();
  const inOwnBoard = boardsForItem.some((b) => !b.isDefault);
  const { onAddToReadLater, onRemoveFromReadLater, onAddToBoard, onRemoveFromBoard, onCreateBoard } = props;
  const readLaterLabel = isInReadLater ? "Remove from Read Later" : "Add to Read Later";
  const age = relativeTime(item.pubDate);
  const titleId = useId();

  return (
    <>
      <Dialog.Title className="sr-only">{item.title}</Dialog.Title>
      <header className="flex items-center justify-between gap-2 border-b px-4 py-3">
        <Dialog.Close asChild>
          <Button variant="outline" size="icon-sm" className="rounded-full">
            <XIcon />
            <span className="sr-only">Close</span>
          </Button>
        </Dialog.Close>
        <div className="flex items-center gap-2">
          {onAddToReadLater && onRemoveFromReadLater && (
            <CircleButton
              label={readLaterLabel}
              aria-pressed={isInReadLater}
              onClick={isInReadLater ? onRemoveFromReadLater : onAddToReadLater}
            >
              <Bookmark className={cn(isInReadLater && "fill-primary text-primary")} />
            </CircleButton>
          )}
          <CircleButton label={copied ? "Copied!" : "Copy link"} onClick={() => void copy(item.link)}>
            {copied ? <Check className="text-success" /> : <Link2 />}
          </CircleButton>
          {onAddToBoard && onRemoveFromBoard && onCreateBoard && (
            <BoardMenu
              item={item}
              boards={boards}
              boardsForItem={boardsForItem}
              onAddToBoard={onAddToBoard}
              onRemoveFromBoard={onRemoveFromBoard}
              onCreateBoard={onCreateBoard}
              onOpenChange={() => {}}
              label="Save to board"
              icon={icons.folderPlus}
              triggerClassName={cn("rounded-full border", inOwnBoard && "text-primary")}
            />
          )}
        </div>
      </header>
      {/* The text's links take no focus, so the body itself must, for the
          keyboard to scroll it. */}
      <div
        data-testid="reader-body"
        role="region"
        aria-labelledby={titleId}
        tabIndex={0}
        className="flex-1 space-y-5 overflow-y-auto px-6 py-6 outline-none focus-visible:ring-2 focus-visible:ring-inset focus-visible:ring-ring/50"
      >
        <h2 id={titleId} className="text-2xl font-semibold leading-tight">
          {decodeEntities(item.title)}
        </h2>
        <div className="flex flex-wrap items-center gap-3 text-sm text-muted-foreground">
          <Badge variant="secondary">{item.source}</Badge>
          {item.author && (
            <span className="flex items-center gap-1">
              <User className="size-3.5" />
              {item.author}
            </span>
          )}
          {age && (
            <span className="flex items-center gap-1" title={publishedOn(item.pubDate)}>
              <Clock className="size-3.5" />
              {age}
            </span>
          )}
        </div>
        <hr className="border-border" />
        <ReaderHero hero={hero} />
        <ReaderText paragraphs={content.paragraphs} snippet={content.snippet} articleUrl={item.link} />
        <ReaderGallery images={content.gallery} />
        {boardsForItem.length > 0 && (
          <p className="text-xs text-muted-foreground">Saved to: {boardsForItem.map((b) => b.name).join(", ")}</p>
        )}
      </div>
      <footer className="border-t p-4">
        <Button className="h-11 w-full" onClick={() => openArticle(item.link)}>
          <ExternalLink />
          Visit Website
        </Button>
      </footer>
    </>
  );
}

export function ReaderSheet(props: ReaderSheetProps) {
  const { item, open, onOpenChange } = props;
  if (!item) return null;
  return (
    <Dialog.Root open={open} onOpenChange={onOpenChange}>
      <Dialog.Portal>
        <Dialog.Overlay className="reader-overlay fixed inset-0 z-50 bg-black/50" />
        <Dialog.Content
          data-testid="reader"
          aria-describedby={undefined}
          className="reader-sheet fixed inset-y-0 right-0 z-50 flex h-full w-full flex-col border-l bg-background shadow-lg sm:w-[520px]"
        >
          <ReaderPanel key={item.id} {...props} item={item} />
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
