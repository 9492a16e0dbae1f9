"use client";
// The article text: sanitised paragraphs and the two embed players, or the
// snippet as plain text when the content holds no more than it.
import type { MouseEvent } from "react";
import { openUrl } from "@/lib/bridge/native-bridge";
import { instagramEmbedUrl, youtubeEmbedUrl } from "../embed-settings";
import { readerBlock } from "../embeds";
import { linkForLog } from "@/lib/log";
import { articleLinkTarget } from "../links";

const YOUTUBE_ALLOW = "accelerometer; autoplay; clipboard-write; encrypted-media; gyroscope; picture-in-picture";

function Block({ paragraph }: { paragraph: string }) {
  const block = readerBlock(paragraph);
  if (block.kind === "youtube") {
    return (
      <div className="relative aspect-video w-full overflow-hidden rounded-md">
        <iframe
          src={youtubeEmbedUrl(block.id)}
          title="YouTube video"
          allow={YOUTUBE_ALLOW}
          allowFullScreen
          className="absolute inset-0 size-full border-0"
        />
      </div>
    );
  }
  if (block.kind === "instagram") {
    return (
      <iframe
        src={instagramEmbedUrl(block.code)}
        title="Instagram embed"
        allow="encrypted-media"
        scrolling="no"
        className="h-[720px] w-full overflow-hidden rounded-md border-0"
      />
    );
  }
  return (
    <div
      className="[&_a]:underline [&_em]:italic [&_strong]:font-semibold whitespace-pre-line"
      // The paragraph was sanitised on its own with the reader's allow-list.
      dangerouslySetInnerHTML={{ __html: block.html }}
    />
  );
}

export function ReaderText({
  paragraphs,
  snippet,
  articleUrl,
}: {
  /** The built paragraphs, or null when the snippet is shown instead. */
  paragraphs: string[] | null;
  snippet: string;
  articleUrl: string;
}) {
  const onClick = (event: MouseEvent<HTMLDivElement>) => {
    const target = event.target instanceof Element ? event.target.closest("[data-external-link]") : null;
    if (!target) return;
    event.preventDefault();
    const href = target.getAttribute("data-href");
    if (href === null) return;
    const url = articleLinkTarget(href, articleUrl);
    if (url) void openUrl(url);
    else console.warn(`[Reader] Link not opened: ${linkForLog(href)}`);
  };
  return (
    // Its own containing block with clipped paint: class names from a feed
    // cannot place anything outside the text box.
    <div
      data-testid="reader-text"
      onClick={onClick}
      className="relative isolate space-y-4 overflow-hidden text-base leading-relaxed [contain:paint]"
    >
      {paragraphs ? paragraphs.map((p, i) => <Block key={i} paragraph={p} />) : <p>{snippet}</p>}
    </div>
  );
}
