#!/usr/bin/env python3
"""A new user opens the agent panel on a fresh HOME, types an API key one
key at a time and asks for a title. The whole key is kept (the provider
receives it whole) and no character lands in any other field; the settings
close on Return. One turn against a fake provider on this machine that
calls add_text shows the tool's row and the reply, and the title is on the
timeline."""

import json
import os
import sys
import threading
from http.server import BaseHTTPRequestHandler, HTTPServer

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from journeylib import Journey, steps  # noqa: E402

KEY = "sk-journey-0123456789XY"
REPLY = "Your title is on the timeline."


class FakeOpenAI(BaseHTTPRequestHandler):
    """Chat completions: the first request is answered with a call of
    add_text, the one that carries its result with a reply."""
    requests = []

    def do_POST(self):
        body = json.loads(self.rfile.read(int(self.headers.get("Content-Length", 0))).decode())
        FakeOpenAI.requests.append({"path": self.path, "auth": self.headers.get("Authorization"), "body": body})
        if any(m.get("role") == "tool" for m in body.get("messages", [])):
            message = {"role": "assistant", "content": REPLY}
        else:
            message = {"role": "assistant", "content": None, "tool_calls": [{
                "id": "call_1", "type": "function",
                "function": {"name": "add_text", "arguments": json.dumps({"text": "Hello", "start_frame": 0,
                                                                          "duration_frames": 90})}}]}
        answer = json.dumps({"id": "chatcmpl-1", "object": "chat.completion", "model": body.get("model"),
                             "choices": [{"index": 0, "message": message,
                                          "finish_reason": "tool_calls" if "tool_calls" in message else "stop"}]})
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(answer)))
        self.end_headers()
        self.wfile.write(answer.encode())

    def log_message(self, *args):
        pass


def masked_dots(g, y, region):
    """The dots a masked field shows along row y of region: runs of bright
    pixels at least 3 wide, one per character (the caret is thinner)."""
    x0, _, w, _ = region
    count, run = 0, 0
    for x in range(x0, x0 + w + 1):
        if x < x0 + w and min(g.at(x, y)) > 180:
            run += 1
        else:
            count += run >= 3
            run = 0
    return count


def main(j):
    server = HTTPServer(("127.0.0.1", 0), FakeOpenAI)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    j.env["MORVANE_OPENAI_BASE_URL"] = "http://127.0.0.1:%d" % server.server_address[1]
    try:
        run(j)
    finally:
        server.shutdown()


def run(j):
    j.start_app()
    steps.open_agent_panel(j)
    g = j.wait_still()
    j.shot("agent-panel")
    panel = (j.size[0] - 400, 60, 400, j.size[1] - 60)
    # The key field's placeholder ("OpenAI API key (sk-…)") is the topmost
    # "API key" in the panel; the composer's says "Add an API key first".
    found = sorted(j.find_text("API key", region=panel), key=lambda b: b[1])
    j.check(len(found) >= 2, "the agent panel on a fresh HOME shows no API key field (see the agent-panel grab)")
    x, y, w, h = found[0]
    j.click(x + w // 2, y + h // 2)
    j.type(KEY, pause=0.03)
    g = j.wait_still()
    j.shot("key-typed")
    # The field still there, with a dot per character; the search field still empty.
    dots = masked_dots(g, y + h // 2, panel)
    j.check(dots == len(KEY), "the key field shows %d characters of the %d typed (see the key-typed grab)"
            % (dots, len(KEY)))
    library = (0, 60, 320, 140)
    j.check(j.find_text("Search media", region=library),
            "the library's search field no longer shows its placeholder: keys of the API key went there "
            "(see the key-typed grab)")
    j.key("Return")
    g = j.wait_still()
    j.shot("settings-closed")
    j.check(masked_dots(g, y + h // 2, panel) == 0 and not j.find_text("API key (sk", region=panel),
            "Return with a key did not close the settings (see the settings-closed grab)")

    # One turn: the keys now go to the composer.
    j.type("Add a title that says Hello")
    j.key("Return")
    j.wait_for(lambda: len(FakeOpenAI.requests) >= 2, 30, "the turn's two requests to the provider")
    j.wait_for(lambda: j.find_text("Your title is on", region=panel), 20, "the reply in the agent panel")
    g = j.wait_still()
    j.shot("turn")
    first = FakeOpenAI.requests[0]
    j.check(first["path"] == "/v1/chat/completions", "the turn went to %s" % first["path"])
    j.check(first["auth"] == "Bearer " + KEY, "the provider was sent the key %r, not the whole key typed" % first["auth"])
    users = [m["content"] for m in first["body"]["messages"] if m["role"] == "user"]
    j.check(users == ["Add a title that says Hello"], "the provider got the user's words as %r" % users)
    j.check(j.find_text("ran add_text", region=panel), "no \"ran add_text\" row in the agent panel (see the turn grab)")
    texts = [c for t in j.timeline()["tracks"] for c in t["clips"] if c.get("kind") == "text"]
    j.check(any("Hello" in json.dumps(c) for c in texts), "no text clip saying Hello on the timeline: %s" % texts)


if __name__ == "__main__":
    Journey.main("agent_key_and_turn", main)
