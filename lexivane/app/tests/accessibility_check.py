#!/usr/bin/python3
"""What a screen reader sees of Lexivane, through AT-SPI.

Run inside a D-Bus session of its own (dbus-run-session), on the display in
DISPLAY, with Lexivane's environment (LEXIVANE_ENDPOINT, XDG_CONFIG_HOME...):

    accessibility_check.py LEXIVANE

It starts LEXIVANE, and checks that every control of the search pane and of
the find bar has a name, that the keyword box, the two combo boxes and the
candidate list are labelled by their labels (labelled-by, with the label's
text as their name), and that Tab reaches the Search button from the last
control of the pane before the keyword box comes round again. Prints one
line per control it checked; exits 1 with the reasons when a check fails.
"""
import subprocess
import sys
import time

import pyatspi

CONTROL_ROLES = {
    pyatspi.ROLE_PUSH_BUTTON: "push button",
    pyatspi.ROLE_TEXT: "text",
    pyatspi.ROLE_ENTRY: "entry",
    pyatspi.ROLE_COMBO_BOX: "combo box",
    pyatspi.ROLE_TABLE: "table",
    pyatspi.ROLE_TREE_TABLE: "tree table",
    pyatspi.ROLE_LIST: "list",
}
LABELLED = {"キーワード", "辞書名", "検索条件", "候補リスト"}
problems = []


def application(name, seconds):
    for _ in range(seconds * 10):
        for app in pyatspi.Registry.getDesktop(0):
            if app is not None and app.name == name:
                return app
        time.sleep(0.1)
    return None


def descendants(node):
    for child in node:
        if child is None:
            continue
        yield child
        # The page's own tree is WebKit's, not the window's controls.
        if child.getRole() not in (pyatspi.ROLE_DOCUMENT_WEB, pyatspi.ROLE_DOCUMENT_FRAME):
            yield from descendants(child)


def showing(node):
    return node.getState().contains(pyatspi.STATE_SHOWING)


def labels_of(node):
    names = []
    for relation in node.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            names += [relation.getTarget(i).name for i in range(relation.getNTargets())]
    return names


def pane_of(frame):
    """The panel that holds the keyword box's label."""
    for node in descendants(frame):
        if node.getRole() == pyatspi.ROLE_LABEL and node.name == "キーワード":
            return node.parent
    return None


def check_controls(where, root):
    controls = [n for n in descendants(root) if n.getRole() in CONTROL_ROLES and showing(n)]
    if not controls:
        problems.append(f"{where}: no controls found")
    for node in controls:
        role = CONTROL_ROLES[node.getRole()]
        labels = labels_of(node)
        print(f"{where}: {role} {node.name!r} labelled by {labels}")
        if not node.name:
            problems.append(f"{where}: a {role} has no name")
        if node.name in LABELLED and labels != [node.name]:
            problems.append(f"{where}: {role} {node.name!r} is not labelled by its label ({labels})")
    named = {n.name for n in controls}
    return named


def focused(root):
    for node in descendants(root):
        if node.getState().contains(pyatspi.STATE_FOCUSED):
            return node
    return None


def key(*keys):
    subprocess.run(["xdotool", "key", "--delay", "150", *keys], check=False)
    time.sleep(0.4)


def main():
    program = subprocess.Popen([sys.argv[1]])
    try:
        app = application("Lexivane", 30)
        if app is None:
            print("Lexivane never showed up on the accessibility bus", file=sys.stderr)
            return 1
        frame = None
        for _ in range(200):
            frame = next((n for n in app if n is not None and n.getRole() == pyatspi.ROLE_FRAME), None)
            if frame is not None and not frame.name.startswith("無題") and pane_of(frame) is not None:
                break
            time.sleep(0.1)
        pane = pane_of(frame) if frame is not None else None
        if pane is None:
            print("no search pane", file=sys.stderr)
            return 1
        named = check_controls("pane", pane)
        missing = LABELLED - {"キーワード"} - named
        if "キーワード" not in named or missing:
            problems.append(f"pane: controls not found by their labels' names: {sorted(missing)}")

        # Tab from the candidate list goes round to the Search button first.
        window = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", " - Lexivane$"],
                                capture_output=True, text=True).stdout.split()
        if window:
            subprocess.run(["xdotool", "windowactivate", "--sync", window[0]], check=False)
        key("ctrl+l")
        reached = []
        for _ in range(12):
            now = focused(pane)
            reached.append(now.name if now is not None else "(outside the pane)")
            if now is not None and now.name == "Search":
                break
            if now is not None and now.name == "キーワード" and len(reached) > 1 and "候補リスト" in reached:
                break
            key("Tab")
        print("Tab goes:", " -> ".join(reached))
        if "Search" not in reached or "候補リスト" not in reached:
            problems.append("Tab from the keyword box does not reach the Search button after the list")
        key("ctrl+l", "shift+Tab")
        now = focused(pane)
        if now is None or now.name != "Search":
            problems.append("Shift+Tab from the keyword box does not reach the Search button")

        # The find bar, opened: its entry and its close button.
        key("ctrl+f")
        bar = None
        for _ in range(30):
            entry = next((n for n in descendants(frame)
                          if n.getRole() in (pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY) and showing(n)
                          and n.name != "キーワード"), None)
            # The bar: the nearest ancestor of its entry that holds a button.
            node = entry
            while node is not None and bar is None:
                if any(d.getRole() == pyatspi.ROLE_PUSH_BUTTON for d in descendants(node)):
                    bar = node
                node = node.parent
            if bar is not None:
                break
            time.sleep(0.1)
        if bar is None:
            problems.append("find bar: no entry with a button beside it showing")
        else:
            check_controls("find bar", bar)
    finally:
        program.terminate()
        try:
            program.wait(10)
        except subprocess.TimeoutExpired:
            program.kill()
    for problem in problems:
        print("FAILED:", problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
