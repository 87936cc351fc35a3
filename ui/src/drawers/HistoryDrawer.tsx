/*
 * The history drawer: earlier results by kind, to restore, save or delete. An entry loads its
 * picture or clip only while it is near the view (or playing): a hundred pictures decoded at
 * once held the window for seconds and more than a gigabyte.
 */
import { memo, useRef, useState, type MouseEvent } from "react";
import { Download, History, Image, Mic, Music, Trash2, Video } from "lucide-react";
import type { LucideIcon } from "lucide-react";
import { useTranslation } from "react-i18next";
import { mergeClassNames } from "../lib/classNames";
import { useObjectUrl, usePlayerSource } from "../lib/mediaUrl";
import { useNear } from "../lib/nearView";
import type { HistoryItem } from "../lib/types";
import { groupHistory, MEDIA_GROUPS, type HistoryGroupId } from "../history/historyStore";
import { DrawerFrame } from "./DrawerFrame";

type MediaGroupId = Exclude<HistoryGroupId, "image">;

const GROUP_LOOK: Record<HistoryGroupId, { icon: LucideIcon; accent: string }> = {
  image: { icon: Image, accent: "text-indigo-400" },
  music: { icon: Music, accent: "text-indigo-400" },
  voice: { icon: Mic, accent: "text-purple-400" },
  video: { icon: Video, accent: "text-blue-400" },
};

// Shown on hover, and while the keyboard is anywhere in its item.
const SHOWN_WITH_ITEM = "opacity-0 transition-opacity group-hover:opacity-100 group-focus-within:opacity-100";

interface HistoryDrawerProps {
  items: HistoryItem[];
  onClose: () => void;
  onRestore: (item: HistoryItem) => void;
  onDelete: (event: MouseEvent, id: string) => void;
  onSave: (item: HistoryItem, group: MediaGroupId) => void;
}

function DeleteButton({ id, onDelete }: { id: string; onDelete: HistoryDrawerProps["onDelete"] }) {
  const { t } = useTranslation();
  return (
    <button
      type="button"
      aria-label={t("history.delete")}
      onClick={(event) => onDelete(event, id)}
      data-testid="history-delete"
      className={mergeClassNames(
        "absolute top-2 right-2 rounded-md bg-black/60 p-1.5 text-zinc-300 hover:bg-red-500/80 hover:text-white",
        SHOWN_WITH_ITEM,
      )}
    >
      <Trash2 className="h-3.5 w-3.5" aria-hidden="true" />
    </button>
  );
}

/** The clip of a history entry: loaded while near the view, and kept while it plays. */
function MediaPlayer({ media, video }: { media: string; video: boolean }) {
  const [spot, near] = useNear<HTMLDivElement>();
  const [playing, setPlaying] = useState(false);
  const [url, onError] = usePlayerSource(near || playing ? media : null);
  const follow = {
    onPlay: () => setPlaying(true),
    onPause: () => setPlaying(false),
    onEnded: () => setPlaying(false),
    onError,
  };
  // The video keeps its box, loaded or not, so that nothing moves as entries load.
  return (
    <div ref={spot} data-loaded={url !== null}>
      {video ? (
        <video
          src={url ?? undefined}
          controls
          preload="metadata"
          {...follow}
          className="aspect-video max-h-[200px] w-full rounded-lg bg-black"
        />
      ) : (
        <audio src={url ?? undefined} controls preload="metadata" {...follow} className="w-full" />
      )}
    </div>
  );
}

const MediaItem = memo(function MediaItem({ item, group, onDelete, onSave }: {
  item: HistoryItem;
  group: MediaGroupId;
  onDelete: HistoryDrawerProps["onDelete"];
  onSave: HistoryDrawerProps["onSave"];
}) {
  const { icon: Icon, accent } = GROUP_LOOK[group];
  const media = item[MEDIA_GROUPS[group].field];
  return (
    <li className="group relative flex flex-col gap-2 rounded-xl border border-white/5 bg-[#1c1c24] p-3">
      <div className="flex items-start gap-2 pr-8">
        <Icon className={mergeClassNames("mt-0.5 h-4 w-4 shrink-0", accent)} aria-hidden="true" />
        <p className="line-clamp-2 text-xs text-zinc-300">{item.prompt}</p>
      </div>
      {media ? (
        <>
          <MediaPlayer media={media} video={group === "video"} />
          <button
            type="button"
            onClick={() => onSave(item, group)}
            lang="ja"
            className="flex items-center justify-center gap-1.5 rounded-lg bg-white/5 py-1.5 text-[11px] text-zinc-300 hover:bg-white/10"
          >
            <Download className="h-3.5 w-3.5" aria-hidden="true" />
            ダウンロード
          </button>
        </>
      ) : null}
      <DeleteButton id={item.id} onDelete={onDelete} />
    </li>
  );
});

// A tile's side in the drawer, about: half the panel's width.
const TILE_SIDE = 200;

/** A picture of the history, loaded while near the view, as a thumbnail. */
const ImageItem = memo(function ImageItem({ item, onRestore, onDelete }: {
  item: HistoryItem;
  onRestore: HistoryDrawerProps["onRestore"];
  onDelete: HistoryDrawerProps["onDelete"];
}) {
  const [spot, near] = useNear<HTMLLIElement>();
  const url = useObjectUrl(near ? item.image_url : null, TILE_SIDE);
  return (
    <li
      ref={spot}
      data-loaded={url !== null}
      data-entry={item.id}
      className="group relative aspect-square overflow-hidden rounded-xl border border-white/5 bg-[#1c1c24]"
    >
      {/* The prompt under the picture names the button; the picture adds nothing to it. */}
      <button
        type="button"
        onClick={() => onRestore(item)}
        className="block h-full w-full cursor-pointer rounded-xl text-left"
      >
        {url && (
          <img
            src={url}
            alt=""
            width={TILE_SIDE}
            height={TILE_SIDE}
            decoding="async"
            className="h-full w-full object-cover"
          />
        )}
        <span className={mergeClassNames("absolute inset-x-0 bottom-0 bg-black/70 p-2", SHOWN_WITH_ITEM)}>
          <span className="line-clamp-2 text-[10px] text-zinc-200">{item.prompt}</span>
        </span>
      </button>
      <DeleteButton id={item.id} onDelete={onDelete} />
    </li>
  );
});

export function HistoryDrawer({ items, onClose, onRestore, onDelete, onSave }: HistoryDrawerProps) {
  const { t } = useTranslation();
  // The entries get handlers that never change, so that a new list redraws only new entries.
  const latest = useRef({ onRestore, onDelete, onSave });
  latest.current = { onRestore, onDelete, onSave };
  const [handlers] = useState(() => ({
    onRestore: (item: HistoryItem) => latest.current.onRestore(item),
    onDelete: (event: MouseEvent, id: string) => latest.current.onDelete(event, id),
    onSave: (item: HistoryItem, group: MediaGroupId) => latest.current.onSave(item, group),
  }));
  const groups = groupHistory(items);
  return (
    <DrawerFrame
      placement="right"
      title={t("history.title")}
      icon={History}
      backdropTestId="history-backdrop"
      onClose={onClose}
    >
      <div className="scrollbar-hide flex-1 overflow-y-auto p-5">
        {groups.length === 0 ? (
          <div className="flex h-full flex-col items-center justify-center gap-3 text-zinc-600">
            <History className="h-12 w-12" aria-hidden="true" />
            <p className="text-sm text-zinc-400">{t("history.empty")}</p>
          </div>
        ) : (
          groups.map((group) => {
            const { icon: Icon, accent } = GROUP_LOOK[group.id];
            return (
              <section key={group.id} className="mb-6" data-group={group.id}>
                {/* The headings are Japanese in both languages. */}
                <h3 lang="ja" className={mergeClassNames("mb-3 text-xs font-bold", accent)}>
                  <Icon className="inline h-4 w-4 align-[-3px]" aria-hidden="true" /> {group.heading}
                </h3>
                {group.id === "image" ? (
                  <ul className="grid grid-cols-2 gap-3">
                    {group.items.map((item) => (
                      <ImageItem
                        key={`${item.id}-${item.timestamp}`}
                        item={item}
                        onRestore={handlers.onRestore}
                        onDelete={handlers.onDelete}
                      />
                    ))}
                  </ul>
                ) : (
                  <ul className="flex flex-col gap-3">
                    {group.items.map((item) => (
                      <MediaItem
                        key={`${item.id}-${item.timestamp}`}
                        item={item}
                        group={group.id as MediaGroupId}
                        onDelete={handlers.onDelete}
                        onSave={handlers.onSave}
                      />
                    ))}
                  </ul>
                )}
              </section>
            );
          })
        )}
      </div>
    </DrawerFrame>
  );
}
