"""The window's screens as a user finds their controls: by role and accessible name, computed in
the page the way assistive technology does, never by class names or the markup's nesting. One
small object per screen; a data-testid or an element id only where nothing else names a part.

Names are given as text keys of TEXTS (matched in either language, so a check holds whichever
language the page shows) or as literal texts."""

import webdriver

# The page's own texts that the page objects look for: key -> (English, Japanese).
TEXTS = {
    "sidebar.image": ("Image", "画像"),
    "sidebar.music": ("Music", "音楽"),
    "sidebar.voice": ("Voice", "音声"),
    "sidebar.video": ("Video", "動画"),
    "sidebar.models": ("Image Models", "画像生成モデル管理"),
    "sidebar.settings": ("Settings", "設定"),
    "settings.restart_engine": ("Restart Engine", "ComfyUI再起動"),
    "settings.language": ("Language", "言語"),
    "settings.debug_console": ("Debug Console", "デバッグコンソール"),
    "settings.boot_args": ("ComfyUI Boot Arguments (Advanced)", "ComfyUI起動引数（上級者向け）"),
    "history.title": ("History", "履歴"),
    "history.delete": ("Delete", "削除"),
    "generator.generate": ("Generate Image", "画像を生成"),
    "generator.generating": ("Generating...", "生成中..."),
    "generator.cancel": ("Cancel", "キャンセル"),
    "generator.copy": ("Copy", "コピー"),
    "generator.save": ("Save Image", "画像を保存"),
    "generator.zoom": ("Zoom", "拡大"),
    "models.tab_installed": ("Installed", "インストール済み"),
    "models.tab_marketplace": ("Marketplace", "モデルを探す"),
    "models.search_placeholder": ("Search checkpoints from Civitai...", "Civitaiからチェックポイントを検索..."),
    "models.download": ("Download", "ダウンロード"),
    "models.downloading": ("Downloading...", "ダウンロード中..."),
    "models.delete": ("Delete", "削除"),
    "model_setup.download_start": ("Download Recommended Model", "おすすめモデルをダウンロード"),
    "music.title": ("Music Generator", "音楽生成"),
    "music.generate": ("Generate Music", "音楽を生成"),
    "music.generating": ("Generating Music...", "音楽を生成中..."),
    "music.download": ("Download Music", "音楽をダウンロード"),
    "voice.title": ("Voice Generator", "音声合成"),
    "voice.prompt_label": ("Text to Speak", "読み上げるテキスト"),
    "voice.generate": ("Generate Voice", "音声を生成"),
    "voice.generating": ("Generating Voice...", "音声を生成中..."),
    "voice.download": ("Download Voice", "音声をダウンロード"),
    "video.title": ("Video Generator", "動画生成"),
    "video.generate": ("Generate Video", "動画を生成"),
    "video.generating": ("Generating Video...", "動画を生成中..."),
    "video.download": ("Download Video", "動画をダウンロード"),
    "video.resolution_label": ("Resolution", "解像度"),
    "music.duration_label": ("Duration", "長さ"),
    "model_setup.recommend_title": ("Recommended: Juggernaut XL", "おすすめ: Juggernaut XL"),
    "onboarding.managed_setup_start": ("Start Automated Setup", "自動セットアップを開始"),
    "app.setup_required": ("Initial Setup Required", "初回セットアップが必要です"),
}

# The role an element has (its role attribute, else the one its tag implies), its accessible name
# (aria-labelledby, aria-label, its labels, an image's alt, its text for the roles named by their
# content, title, placeholder), and the search by both within a scope.
FIND_JS = r"""
const e2eRole = (e) => {
  const explicit = (e.getAttribute("role") || "").trim().split(/\s+/)[0];
  if (explicit) return explicit;
  const tag = e.localName;
  if (/^h[1-6]$/.test(tag)) return "heading";
  switch (tag) {
    case "button": case "summary": return "button";
    case "a": case "area": return e.hasAttribute("href") ? "link" : "";
    case "textarea": return "textbox";
    case "select": return e.multiple || e.size > 1 ? "listbox" : "combobox";
    case "option": return "option";
    case "img": return e.getAttribute("alt") === "" ? "presentation" : "img";
    case "nav": return "navigation";
    case "main": return "main";
    case "header": return e.parentElement && e.parentElement.closest("article,aside,main,nav,section") ? "" : "banner";
    case "ul": case "ol": return "list";
    case "li": return "listitem";
    case "dialog": return "dialog";
    case "progress": return "progressbar";
    case "section":
      return e.hasAttribute("aria-label") || e.hasAttribute("aria-labelledby") ? "region" : "";
    case "input": {
      const type = (e.getAttribute("type") || "text").toLowerCase();
      return {checkbox: "checkbox", radio: "radio", range: "slider", number: "spinbutton", search: "searchbox",
              button: "button", submit: "button", reset: "button", image: "button", hidden: ""}[type] ?? "textbox";
    }
  }
  return "";
};
const e2eRawText = (e) => {
  let out = "";
  for (const n of e.childNodes) {
    if (n.nodeType === Node.TEXT_NODE) out += n.textContent;
    else if (n.nodeType === Node.ELEMENT_NODE && n.getAttribute("aria-hidden") !== "true")
      out += n.localName === "img" ? (n.getAttribute("alt") || "") : e2eRawText(n);
  }
  return out;
};
const e2eText = (e) => e2eRawText(e).replace(/\s+/g, " ").trim();
const E2E_FROM_CONTENT = new Set(["button", "link", "heading", "tab", "option", "listitem", "cell", "row",
  "tooltip", "menuitem", "checkbox", "radio", "switch", "treeitem"]);
const e2eName = (e) => {
  const by = (e.getAttribute("aria-labelledby") || "").trim();
  if (by) return by.split(/\s+/).map((id) => document.getElementById(id)).filter(Boolean).map(e2eText).join(" ").trim();
  const label = (e.getAttribute("aria-label") || "").trim();
  if (label) return label;
  if (e.labels && e.labels.length) return Array.from(e.labels, e2eText).join(" ").trim();
  if (e.localName === "img") return (e.getAttribute("alt") || "").trim();
  if (E2E_FROM_CONTENT.has(e2eRole(e))) {
    const text = e2eText(e);
    if (text) return text;
  }
  return (e.getAttribute("title") || e.getAttribute("placeholder") || "").trim();
};
const e2eMatches = (name, names, match) => {
  if (names === null) return true;
  return names.some((n) => match === "prefix" ? name.startsWith(n)
    : match === "contains" ? name.includes(n) : name === n);
};
const e2eFind = (scope, role, names, match) => {
  const root = typeof scope === "string" ? document.querySelector(scope) : (scope || document);
  if (!root) return [];
  return Array.from(root.querySelectorAll("*")).filter(
    (e) => e2eRole(e) === role && e2eMatches(e2eName(e), names, match));
};
"""

FIND = FIND_JS + "return e2eFind(arguments[0], arguments[1], arguments[2], arguments[3]);"


def script(body):
    """A page script that may call e2eFind(scope, role, names, match), e2eName(e) and e2eText(e)."""
    return FIND_JS + body


def names(*keys_or_texts):
    """The texts to match: each TEXTS key in both languages, anything else as it stands."""
    found = []
    for item in keys_or_texts:
        found += list(TEXTS[item]) if item in TEXTS else [item]
    return found


class Css(str):
    """A CSS selector of a part that nothing else names: an element id, a data-testid, a landmark's tag."""


def text(key, lang):
    """A TEXTS key's text in one language ("en" or "ja")."""
    return TEXTS[key][0 if lang == "en" else 1]


def ref(element_id):
    """An element as a page script takes it."""
    return {webdriver.ELEMENT_KEY: element_id}


# What a picture or player shows, as a data URL: the page shows results from Blobs made of their
# data URLs, so a Blob is read back to compare it with the engine's file.
SHOWN_SOURCE = """
const done = arguments[arguments.length - 1];
const e = arguments[0];
if (!e || !e.getAttribute('src')) { done(null); }
else if (!e.src.startsWith('blob:')) { done(e.src); }
else {
  fetch(e.src).then((r) => r.blob()).then((b) => {
    const f = new FileReader();
    f.onload = () => done(f.result);
    f.onerror = () => done(null);
    f.readAsDataURL(b);
  }, () => done(null));
}
"""


def shown_source(session, element):
    """What the element (an element id) shows, as a data URL; None without it or its source."""
    if not element:
        return None
    try:
        return session.execute_async(SHOWN_SOURCE, ref(element))
    except webdriver.WebDriverError as error:
        if error.error in ("stale element reference", "no such element"):
            return None
        raise


def element_id(found):
    return found[webdriver.ELEMENT_KEY] if found else None


def _poll(read, accept, deadline_s, step_s=0.1):
    import harness  # harness imports this module's callers; late, to keep the import order free

    return harness.poll(read, accept, deadline_s, step_s)


class Screen:
    """Controls found by role and name within the screen's scope (a CSS selector of an id or a
    data-testid, an element id, or the whole document)."""

    scope = None

    def __init__(self, session):
        self.s = session

    def _scope(self, within):
        within = self.scope if within is None else within
        if within is None or isinstance(within, Css):
            return within and str(within)
        return ref(within)

    def all(self, role, *name, match="exact", within=None):
        """Element ids of every `role` whose name matches one of `name` (any name when none)."""
        wanted = names(*name) if name else None
        return [element_id(e) for e in self.s.execute(FIND, self._scope(within), role, wanted, match) or []]

    def find(self, role, *name, match="exact", within=None):
        found = self.all(role, *name, match=match, within=within)
        return found[0] if found else None

    def wait(self, role, *name, match="exact", within=None, deadline_s=30):
        return _poll(lambda: self.find(role, *name, match=match, within=within), bool, deadline_s)

    def get(self, role, *name, match="exact", within=None, deadline_s=30):
        found = self.wait(role, *name, match=match, within=within, deadline_s=deadline_s)
        if not found:
            raise AssertionError(f"no {role} named {name or 'anything'} in {within or self.scope or 'the page'}")
        return found

    def click(self, role, *name, match="exact", within=None):
        self.s.click(self.get(role, *name, match=match, within=within))

    # Reads of one element; None once it has left the page.
    def read(self, element, script_body, *args):
        """`script_body` run on the element as `e` (further arguments from arguments[1]); None
        without it or once it is gone."""
        if not element:
            return None
        try:
            return self.s.execute(FIND_JS + "const e = arguments[0];" + script_body, ref(element), *args)
        except webdriver.WebDriverError as error:
            if error.error in ("stale element reference", "no such element"):
                return None
            raise

    def text_of(self, element):
        return self.read(element, "return e.textContent;")

    def disabled(self, element):
        return self.read(element, "return e.disabled;")


    def headings(self, level, within=None):
        """The names of the headings of that level, in order."""
        return self.s.execute(script(
            "return e2eFind(arguments[0], 'heading', null, 'exact')"
            ".filter((h) => Number(h.getAttribute('aria-level') || h.localName.slice(1)) === arguments[1])"
            ".map(e2eName);"), self._scope(within), level) or []

    def text(self, within=None):
        """The scope's text as it stands, "" without it."""
        return self.s.execute("const r = typeof arguments[0] === 'string' ? document.querySelector(arguments[0])"
                              " : (arguments[0] || document.body); return r ? r.textContent : '';",
                              self._scope(within)) or ""


class Sidebar(Screen):
    """The navigation's tab buttons, named by their tooltips."""

    def nav(self):
        return self.find("navigation")

    def tab(self, tab, lang=None):
        """The tab's button, named in either language or only in `lang`."""
        key = f"sidebar.{tab}"
        return self.find("button", text(key, lang) if lang else key, within=self.nav())

    def wait_tab(self, tab, lang=None, deadline_s=30):
        return _poll(lambda: self.tab(tab, lang), bool, deadline_s)

    def open(self, tab):
        self.s.click(self.wait_tab(tab))

    def tab_states(self):
        """Each tab's name and whether it is disabled, top to bottom."""
        return self.s.execute(script(
            "const nav = e2eFind(document, 'navigation', null, 'exact')[0];"
            " return nav ? e2eFind(nav, 'button', null, 'exact').map((b) => ({name: e2eName(b), disabled: b.disabled}))"
            " : [];")) or []



class Header(Screen):
    """The banner: the engine's restart, the status pill, the language switch, the drawers."""

    STATUS_PILL = "[data-testid=status-pill]"

    def banner(self):
        return self.find("banner")

    def restart(self):
        return self.find("button", "settings.restart_engine", match="prefix", within=self.banner())

    def language_switch(self):
        """The switch is named "Language: <the other language>, <its code>" and shows the code."""
        return self.find("button", *(f"{n}: " for n in TEXTS["settings.language"]), match="prefix",
                         within=self.banner())

    def console(self):
        return self.find("button", "settings.debug_console", within=self.banner())

    def history(self):
        return self.find("button", "history.title", within=self.banner())

    def page_language(self):
        """The page's language: the switch offers the other one."""
        return "ja" if self.text_of(self.language_switch()) == "EN" else "en"

    def texts(self):
        """The text of each of the banner's buttons, in order."""
        return self.s.execute(script(
            "const banner = e2eFind(document, 'banner', null, 'exact')[0];"
            " return banner ? e2eFind(banner, 'button', null, 'exact').map((b) => b.textContent) : [];"))


class Drawer(Screen):
    """The open drawer (a modal dialog named by its heading): its Close button and its parts."""

    # The drawers and the zoom view, as the focus checks look for them.
    MODAL = "[role=dialog][aria-modal=true]"

    def dialog(self):
        return self.find("dialog")

    def is_open(self):
        return self.dialog() is not None

    def close_button(self):
        dialog = self.dialog()
        return self.find("button", "Close", within=dialog) if dialog else None

    def close(self):
        self.s.click(self.close_button())
        _poll(self.is_open, lambda shown: not shown, 5)

    def content(self):
        dialog = self.dialog()
        return self.text(within=dialog) if dialog else None

    def log(self):
        dialog = self.dialog()
        return self.find("log", within=dialog) if dialog else None


class HistoryDrawer(Drawer):
    """The history's groups have no names of their own: each is found by its data-group."""

    def group(self, group):
        return Css(f"[role=dialog] [data-group={group}]")

    def items(self, group):
        return self.all("listitem", within=self.group(group))

    def image_tiles(self):
        """The image group's tiles whose thumbnail has loaded: the entry each names (its id) and
        the width of the picture it shows."""
        return self.s.execute(
            "return Array.from(document.querySelectorAll(arguments[0] + ' li'), (t) => {"
            " const i = t.querySelector('img');"
            " return {entry: t.dataset.entry, width: i && i.complete ? i.naturalWidth : 0}; })"
            ".filter((t) => t.width > 0);", self.group("image")) or []

    def tile(self, item):
        """An image item's button, named by the prompt under its picture."""
        return self.find("button", within=item)

    def tile_caption(self, tile):
        """The part of the tile that shows its name (the prompt), the outermost that holds it."""
        return element_id(self.s.execute(script(
            "const b = arguments[0], name = e2eName(b);"
            " return Array.from(b.querySelectorAll('*')).find((e) => e.localName !== 'img' && e2eText(e) === name)"
            " || null;"), ref(tile)))

    def delete_button(self, item=None):
        return self.find("button", "history.delete", within=item or self.dialog())


class ConsoleDrawer(Drawer):
    """The console's lines have no role: each carries its tone in data-tone."""

    def rows(self):
        """Each line's text and colour (newest first)."""
        return self.s.execute("return Array.from(document.querySelectorAll('[role=dialog] [data-tone]'),"
                              " (r) => [r.textContent, getComputedStyle(r).color]);") or []


class ImageScreen(Screen):
    PREVIEW = Css("[data-testid=image-preview]")

    def prompt(self):
        return self.find("textbox", "generator.generate")

    def model_select(self):
        return self.find("combobox", "models.tab_installed")

    def generate(self):
        """The generate button, named "Generate Image", or "Generating..." while it runs."""
        return self.find("button", "generator.generate", "generator.generating")

    def cancel(self):
        return self.find("button", "generator.cancel")

    def generate_state(self):
        """Text and disabled of the generate button, None without it."""
        return self.s.execute(script(
            "const b = e2eFind(document, 'button', arguments[0], 'exact')[0];"
            " return b ? {text: b.textContent, disabled: b.disabled} : null;"),
            names("generator.generate", "generator.generating"))

    def generate_enabled(self):
        state = self.generate_state()
        return bool(state) and not state["disabled"]

    def preview_text(self):
        return self.text(within=self.PREVIEW)

    def preview_image(self):
        """The shown image as a data URL (read back from its Blob), None while none shows."""
        return shown_source(self.s, element_id(self.s.execute(
            "return document.querySelector(arguments[0] + ' img');", self.PREVIEW)))

    def overlay_buttons(self):
        """Copy, save and zoom over the shown image."""
        return [self.find("button", key, within=self.PREVIEW)
                for key in ("generator.copy", "generator.save", "generator.zoom")]

    def save(self):
        return self.find("button", "generator.save", within=self.PREVIEW)


class FeatureScreen(Screen):
    """Music, voice or video: a card found by its element id (its heading names nothing around
    it), with a generate button whose name starts with "Generate …" or, while busy, "Generating …"."""

    CONTAINER = {"music": Css("#music-generator-container"), "voice": Css("#voice-generator-container"),
                 "video": Css("#video-generator-container")}
    # The prompt's label: the screen's title for music and video.
    PROMPT_LABEL = {"music": "music.title", "voice": "voice.prompt_label", "video": "video.title"}

    def __init__(self, session, feature):
        super().__init__(session)
        self.feature = feature
        self.scope = self.CONTAINER[feature]
        self._generate = None

    def present(self):
        return self.s.execute("return document.querySelector(arguments[0]) !== null;", self.scope)

    def prompt(self):
        return self.find("textbox", self.PROMPT_LABEL[self.feature])

    def duration_slider(self):
        return self.find("slider", f"{self.feature}.duration_label")

    def slider_reading(self, slider):
        """Value and most of a slider, and the text shown right after it."""
        return self.s.execute("const s = arguments[0];"
                              " return s ? {value: s.value, max: s.max, shown: s.nextElementSibling.textContent}"
                              " : null;", ref(slider)) if slider else None

    def heading(self):
        return self.find("heading", f"{self.feature}.title")

    def generate(self):
        """The generate button. Its name is "Generate …" while idle; while busy it says how the
        run goes, which may be any status text: the button found last stands in then."""
        found = self.find("button", f"{self.feature}.generate", f"{self.feature}.generating", match="prefix")
        if found:
            self._generate = found
            return found
        if self._generate and self.read(self._generate, "return e.isConnected;"):
            return self._generate
        return None

    def generate_label(self):
        return self.text_of(self.generate())

    def busy(self):
        """The generate button is disabled and names no longer the idle "Generate …"."""
        return bool(self.read(self.generate(), "return e.disabled && !arguments[1].includes(e2eName(e));",
                              names(f"{self.feature}.generate")))

    def progress(self):
        """The preparation bar's value, None without it."""
        return self.s.execute(script(
            "const b = e2eFind(arguments[0], 'progressbar', null, 'exact')[0];"
            " return b ? Number(b.getAttribute('aria-valuenow')) : null;"), self.scope)

    def progress_caption(self):
        """The first paragraph after the preparation's bar: its caption ("" without it)."""
        return self.s.execute(script(
            "const root = document.querySelector(arguments[0]); if (!root) return '';"
            " const b = e2eFind(root, 'progressbar', null, 'exact')[0]; if (!b) return '';"
            " const p = Array.from(root.querySelectorAll('p')).find("
            "   (x) => b.compareDocumentPosition(x) & Node.DOCUMENT_POSITION_FOLLOWING);"
            " return p ? p.textContent : '';"), self.scope) or ""

    def generate_state(self):
        """Text and disabled of the generate button, None without it."""
        return self.read(self.generate(), "return {text: e.textContent, disabled: e.disabled};")

    def resolution(self):
        return self.find("combobox", "video.resolution_label")

    def button(self, label):
        """The screen's button whose name holds `label`."""
        return self.find("button", label, match="contains")

    def alert_text(self):
        return self.s.execute(script(
            "const p = e2eFind(arguments[0], 'alert', null, 'exact')[0]; return p ? p.textContent : null;"),
            self.scope)

    def download(self):
        return self.find("button", f"{self.feature}.download")

    def media(self, tag):
        """The screen's <audio> or <video> player (they have no role of their own)."""
        return element_id(self.s.execute("return document.querySelector(arguments[0] + ' ' + arguments[1]);",
                                         self.scope, tag))

    def resolution_option(self, value):
        select = self.resolution()
        return element_id(self.s.execute(
            "return arguments[0] ? Array.from(arguments[0].options).find((o) => o.value === arguments[1]) || null"
            " : null;", ref(select), value)) if select else None


class ModelsScreen(Screen):
    """The model screens: the two sub-tabs (toggle buttons), the cards (list items holding the
    model's name), the search field and the model-required panel."""

    scope = Css("main")

    def sub_tab(self, which):
        return self.find("button", f"models.tab_{which}")

    def panel_download(self):
        """The model-required panel's button, named "Download Recommended Model" until it is
        pressed (it shows the percentage and sizes then: keep the element to read it on)."""
        return self.find("button", "model_setup.download_start")

    def search_field(self):
        return self.find("searchbox", "models.search_placeholder")

    def cards(self):
        return self.all("listitem")

    def card(self, name):
        """The card whose text holds `name`."""
        return self.find("listitem", name, match="contains")

    def card_names(self):
        """The names the cards show: each card's first paragraph that holds text."""
        return self.s.execute(script(
            "return e2eFind('main', 'listitem', null, 'exact').map((c) => {"
            " const p = Array.from(c.querySelectorAll('p')).find((x) => e2eText(x));"
            " return p ? p.textContent : null; });"
        )) or []

    def card_download(self, name):
        """The card's download button (the one named by its text, not its delete button)."""
        card = self.card(name)
        return self.find("button", "models.download", "models.downloading", within=card) if card else None

    def card_delete(self, name=None):
        card = self.card(name) if name else (self.cards() or [None])[0]
        return self.find("button", "models.delete", within=card) if card else None

    def card_images(self):
        """Each card picture's natural width (0 until it has loaded)."""
        return self.s.execute(script(
            "return e2eFind('main', 'img', null, 'exact')"
            ".filter((i) => i.closest('li')).map((i) => i.naturalWidth);"))

    def card_state(self, name):
        """What a card shows: the download's progress over its picture ("MB..." or a percentage),
        its download button's text and state, and its whole text; None without the card."""
        return self.s.execute(script(
            "const c = e2eFind('main', 'listitem', [arguments[0]], 'contains')[0];"
            " if (!c) return null;"
            " const button = e2eFind(c, 'button', null, 'exact').find((b) => !arguments[1].includes(e2eName(b)));"
            " const overlay = Array.from(c.querySelectorAll('span')).find("
            "   (s) => !s.closest('button') && /^(\\d+%|MB\\.\\.\\.)$/.test(e2eText(s)));"
            " return {overlay: overlay ? overlay.textContent : null, button: button ? button.textContent : null,"
            "         disabled: button ? button.disabled : null, text: c.textContent};"),
            name, names("models.delete"))


class Onboarding(Screen):
    def step_titles(self):
        """The titles of the set-up's step cards."""
        return self.headings(3)

    def setup_button(self):
        return self.find("button", "onboarding.managed_setup_start", match="contains")


class Settings(Screen):
    def boot_args(self):
        return self.find("textbox", "settings.boot_args")

