"""axe-core run in the page as it stands: the package's script put into the page once per
document, then one audit per state, whose violations are kept with the state's name."""

import os

HERE = os.path.dirname(os.path.abspath(__file__))
AXE_SCRIPT = os.path.join(HERE, "..", "..", "ui", "node_modules", "axe-core", "axe.min.js")

# The impacts that fail a run; "minor" ones are printed only.
FAILING = ("moderate", "serious", "critical")

LOADED = "return typeof window.axe === 'object' && typeof window.axe.run === 'function';"

# The violations of the whole document, each with the selectors and the reason of every node.
RUN = """
const done = arguments[arguments.length - 1];
window.axe.run(document, { resultTypes: ["violations"] }).then(
  (result) => done({ violations: result.violations.map((v) => ({
    id: v.id, impact: v.impact, help: v.help,
    nodes: v.nodes.map((n) => ({ target: n.target.join(" "), html: n.html.slice(0, 160),
                                 why: (n.failureSummary || "").split("\\n").slice(1).join(" ").trim() })),
  })) }),
  (error) => done({ error: String(error) }));
"""


def available():
    return os.path.isfile(AXE_SCRIPT)


class Audit:
    """Every violation found, by state, for the report at the end."""

    def __init__(self, session):
        self.s = session
        self.found = []  # (state, violation)
        with open(AXE_SCRIPT, encoding="utf-8") as f:
            # Run as a function body: the library makes itself window.axe.
            self.source = f.read()

    def ensure_loaded(self):
        if not self.s.execute(LOADED):
            self.s.execute(self.source + "\n;return null;")
        return self.s.execute(LOADED)

    def run(self, state):
        """The failing violations of this state (all are kept for the report)."""
        if not self.ensure_loaded():
            raise RuntimeError("axe-core did not load into the page")
        answer = self.s.execute_async(RUN) or {}
        if "error" in answer:
            raise RuntimeError(f"axe-core failed on {state}: {answer['error']}")
        violations = answer.get("violations") or []
        self.found += [(state, v) for v in violations]
        for v in violations:
            print(f"  {state}: {v['id']} ({v['impact']}, {len(v['nodes'])}) {v['help']}")
            for node in v["nodes"][:6]:
                print(f"      {node['target']}  {node['why'][:200]}")
        return [v for v in violations if v["impact"] in FAILING]

    def summary(self):
        """One line per rule: its impact, how many nodes in all, and the states it was seen in."""
        rules = {}
        for state, v in self.found:
            entry = rules.setdefault(v["id"], {"impact": v["impact"], "count": 0, "states": []})
            entry["count"] += len(v["nodes"])
            if state not in entry["states"]:
                entry["states"].append(state)
        return [f"{rule} ({e['impact']}): {e['count']} node(s) in {', '.join(e['states'])}"
                for rule, e in sorted(rules.items())]
