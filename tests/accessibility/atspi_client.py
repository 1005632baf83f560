#!/usr/bin/python3
"""Reads and drives the program's windows through AT-SPI, as a screen reader.

One command a run; each waits at most --wait seconds for what it needs:

  ready            the accessibility registry answers
  window           every element of the main window, one a line
  press NAME       the Press action of the push button NAME
  answer           the first box open: its role, title and texts, then its
                   OK button pressed and the box gone; "none" when no box
                   opens in time

Lines are fields separated by tabs; tabs, line ends and backslashes in texts
are written as \\t, \\n, \\r and \\\\.
"""

import argparse
import sys
import time

import pyatspi

APPLICATION = "nuvex-updater"
MAIN_WINDOW = "Nuvex Battle Bot Update Checker"
BOX_ROLES = (pyatspi.ROLE_DIALOG, pyatspi.ROLE_ALERT)


def escaped(text):
    return (text.replace("\\", "\\\\").replace("\t", "\\t")
            .replace("\n", "\\n").replace("\r", "\\r"))


def until(find, seconds):
    deadline = time.monotonic() + seconds
    while True:
        try:
            found = find()
        except Exception:  # the tree changes under us while a box comes or goes
            found = None
        if found is not None or time.monotonic() > deadline:
            return found
        time.sleep(0.05)


def application():
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name == APPLICATION:
            return app
    return None


def top_levels():
    app = application()
    return [] if app is None else [w for w in app if w is not None]


def main_window():
    for window in top_levels():
        if window.name == MAIN_WINDOW:
            return window
    return None


def open_box():
    for window in top_levels():
        if window.getRole() in BOX_ROLES and window.getState().contains(pyatspi.STATE_SHOWING):
            return window
    return None


def closed(box):
    try:
        states = box.getState()
        return states.contains(pyatspi.STATE_DEFUNCT) or not states.contains(pyatspi.STATE_SHOWING)
    except Exception:  # the box and its object are gone
        return True


def action_names(node):
    try:
        actions = node.queryAction()
    except NotImplementedError:
        return []
    return [actions.getName(i) for i in range(actions.nActions)]


def press(node):
    names = action_names(node)
    if "Press" not in names:
        raise SystemExit("%s has no Press action, only %s" % (node.name, names))
    if not node.queryAction().doAction(names.index("Press")):
        raise SystemExit("the Press action of %s failed" % node.name)


def describe(node):
    states = node.getState()
    flags = [name for name, state in (("focusable", pyatspi.STATE_FOCUSABLE),
                                      ("focused", pyatspi.STATE_FOCUSED))
             if states.contains(state)]
    return "\t".join([node.getRoleName(), escaped(node.name), ",".join(action_names(node)),
                      ",".join(flags)])


def command_ready(_, wait):
    if until(lambda: pyatspi.Registry.getDesktop(0) is not None or None, wait) is None:
        raise SystemExit("the accessibility registry does not answer")
    print("ready")


def command_window(_, wait):
    window = until(lambda: main_window() if main_window() is not None and
                   main_window().childCount > 0 else None, wait)
    if window is None:
        raise SystemExit("%s shows no window %r" % (APPLICATION, MAIN_WINDOW))
    for child in window:
        print(describe(child))


def command_press(name, wait):
    def button():
        window = main_window()
        if window is None:
            return None
        return pyatspi.findDescendant(
            window, lambda n: n.getRole() == pyatspi.ROLE_PUSH_BUTTON and n.name == name)
    node = until(button, wait)
    if node is None:
        raise SystemExit("no push button %r" % name)
    press(node)
    print("pressed")


def command_answer(_, wait):
    box = until(open_box, wait)
    if box is None:
        print("none")
        return
    texts = [escaped(n.name) for n in pyatspi.findAllDescendants(
        box, lambda n: n.getRole() == pyatspi.ROLE_LABEL and n.name)]
    print("\t".join([box.getRoleName(), escaped(box.name)] + texts))
    sys.stdout.flush()
    ok = pyatspi.findDescendant(
        box, lambda n: n.getRole() == pyatspi.ROLE_PUSH_BUTTON and n.name == "OK")
    if ok is None:
        raise SystemExit("the box %r has no OK button" % box.name)
    press(ok)
    if until(lambda: True if closed(box) else None, wait) is None:
        raise SystemExit("the box %r stayed open" % box.name)


COMMANDS = {"ready": command_ready, "window": command_window, "press": command_press,
            "answer": command_answer}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("command", choices=sorted(COMMANDS))
    parser.add_argument("name", nargs="?", default="")
    parser.add_argument("--wait", type=float, default=10)
    args = parser.parse_args()
    COMMANDS[args.command](args.name, args.wait)


if __name__ == "__main__":
    main()
