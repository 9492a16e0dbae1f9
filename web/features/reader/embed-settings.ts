// Where the reader's video and post embeds come from. Only these hosts are
// recognised in feed content, and only these players are ever framed.
export const EMBED_SETTINGS = {
  youtube: {
    /** Hosts whose /embed/<id> iframes become the video player. */
    domains: ["youtube.com", "youtube-nocookie.com"],
    /** The player framed at /embed/<id>. */
    player: "https://www.youtube.com",
  },
  instagram: {
    /** Hosts whose /p/<code> permalinks become the post embed. */
    domains: ["instagram.com"],
    /** The post embed framed at /p/<code>/embed/captioned/. */
    player: "https://www.instagram.com",
  },
} as const;

export function youtubeEmbedUrl(id: string): string {
  return `${EMBED_SETTINGS.youtube.player}/embed/${id}`;
}

export function instagramEmbedUrl(code: string): string {
  return `${EMBED_SETTINGS.instagram.player}/p/${code}/embed/captioned/`;
}
