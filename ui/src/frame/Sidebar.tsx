/* The side bar of tab buttons. */
import type { LucideIcon } from "lucide-react";
import { Download, Image, Mic, Music, Settings, Video } from "lucide-react";
import { memo } from "react";
import { useTranslation } from "react-i18next";
import { joinClassNames } from "../lib/classNames";
import type { TabId } from "../page";
import { tabOpenable } from "./tabAccess";

interface SidebarButtonProps {
  icon: LucideIcon;
  active: boolean;
  onClick: () => void;
  tooltip: string;
  disabled: boolean;
}

export function SidebarButton({ icon: Icon, active, onClick, tooltip, disabled }: SidebarButtonProps) {
  return (
    <button
      type="button"
      aria-label={tooltip}
      aria-current={active ? "page" : undefined}
      disabled={disabled}
      onClick={onClick}
      className={joinClassNames(
        "group relative flex h-12 w-12 items-center justify-center rounded-xl transition-colors",
        "hover:bg-white/5 hover:text-zinc-100",
        active ? "bg-white/10 text-white" : "text-zinc-400",
        // No grayscale filter: the icon is grey already, and a filter makes the web process
        // paint the button through an offscreen buffer it then keeps (about 9 MiB at idle).
        disabled && "pointer-events-none opacity-20",
      )}
    >
      {active && <span className="absolute top-1/2 left-0 h-5 w-1 -translate-y-1/2 rounded-r bg-indigo-500" />}
      <Icon className="h-5 w-5" aria-hidden="true" />
      {!disabled && (
        <span
          role="tooltip"
          className="pointer-events-none absolute left-full z-50 ml-3 hidden rounded-md bg-zinc-800 px-2 py-1 text-xs whitespace-nowrap text-zinc-100 shadow-lg group-hover:block group-focus-visible:block"
        >
          {tooltip}
        </span>
      )}
    </button>
  );
}

const TABS: { id: Exclude<TabId, "settings">; icon: LucideIcon; key: string }[] = [
  { id: "generator", icon: Image, key: "sidebar.image" },
  { id: "music", icon: Music, key: "sidebar.music" },
  { id: "voice", icon: Mic, key: "sidebar.voice" },
  { id: "video", icon: Video, key: "sidebar.video" },
  { id: "models", icon: Download, key: "sidebar.models" },
];

interface SidebarProps {
  activeTab: TabId;
  engineReady: boolean;
  onSelect: (tab: TabId) => void;
}

export const Sidebar = memo(function Sidebar({ activeTab, engineReady, onSelect }: SidebarProps) {
  const { t } = useTranslation();
  const button = (id: TabId, icon: LucideIcon, key: string) => (
    <SidebarButton
      key={id}
      icon={icon}
      active={activeTab === id}
      onClick={() => onSelect(id)}
      tooltip={t(key)}
      disabled={!tabOpenable(id, activeTab, engineReady)}
    />
  );
  return (
    <nav className="z-20 flex w-20 shrink-0 flex-col items-center border-r border-white/5 bg-[#16161a] py-5">
      <div className="mb-8 flex h-11 w-11 items-center justify-center rounded-2xl bg-gradient-to-br from-indigo-500 to-purple-600 shadow-lg shadow-indigo-900/40">
        <Image className="h-5 w-5 text-white" aria-hidden="true" />
      </div>
      <div className="flex flex-col gap-3">{TABS.map((tab) => button(tab.id, tab.icon, tab.key))}</div>
      <div className="mt-auto">{button("settings", Settings, "sidebar.settings")}</div>
    </nav>
  );
});
