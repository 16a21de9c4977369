"""A peer that answers as Axis 1 does, in front of a running service:
multiref_peer.py TARGET_BASE_URL. Listens on a free loopback port, prints
"PORT N" on standard output once it serves, and serves until it is stopped.
Each POST to a path is posted on to TARGET_BASE_URL and that path, and the
answer comes back with its values written as SOAP encoding's multi-reference
values (SOAP 1.1 section 5.4.1): every element below the answer's block that
is a value (it carries xsi:type) or holds values becomes an accessor
<NAME href="#idN"/>, its content and attributes moved into an independent
<multiRef id="idN" soapenc:root="0"> element at the end of the Body, as
Axis 1 writes its objects. Markup a value holds (HTML elements) stays in it.

Run with /usr/bin/python3, whose packages hold lxml."""

import sys
import urllib.error
import urllib.request
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from lxml import etree

SOAP_ENV = "http://schemas.xmlsoap.org/soap/envelope/"
SOAP_ENC = "http://schemas.xmlsoap.org/soap/encoding/"
XSI_TYPE = "{http://www.w3.org/2001/XMLSchema-instance}type"


def is_value(element):
    return element.get(XSI_TYPE) is not None or any(is_value(c) for c in element if isinstance(c.tag, str))


def as_multi_refs(answer):
    doc = etree.fromstring(answer, etree.XMLParser(resolve_entities=False, no_network=True, huge_tree=True))
    body = doc.find(f"{{{SOAP_ENV}}}Body")
    block = body[0] if body is not None and len(body) else None
    if block is None or etree.QName(block).localname == "Fault":
        return answer
    count = 0
    pending = [c for c in block if isinstance(c.tag, str)]
    while pending:
        element = pending.pop(0)
        if not is_value(element):
            continue
        ref = etree.SubElement(body, "multiRef", nsmap={"soapenc": SOAP_ENC})
        ref.set("id", f"id{count}")
        ref.set(f"{{{SOAP_ENC}}}root", "0")
        for name, value in element.attrib.items():
            ref.set(name, value)
        element.attrib.clear()
        element.set("href", f"#id{count}")
        ref.text, element.text = element.text, None
        for child in list(element):
            ref.append(child)
            if isinstance(child.tag, str):
                pending.append(child)
        count += 1
    return etree.tostring(doc, xml_declaration=True, encoding="UTF-8")


class Relay(BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
        request = urllib.request.Request(TARGET + self.path, data=body, method="POST", headers={
            "Content-Type": self.headers.get("Content-Type", "text/xml; charset=utf-8"),
            "SOAPAction": self.headers.get("SOAPAction", '""')})
        try:
            with urllib.request.urlopen(request, timeout=60) as r:
                status, answer = r.status, r.read()
        except urllib.error.HTTPError as e:
            status, answer = e.code, e.read()
        answer = as_multi_refs(answer)
        self.send_response(status)
        self.send_header("Content-Type", "text/xml; charset=utf-8")
        self.send_header("Content-Length", str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)

    def log_message(self, *args):
        pass


if __name__ == "__main__":
    TARGET = sys.argv[1]
    server = ThreadingHTTPServer(("127.0.0.1", 0), Relay)
    print(f"PORT {server.server_port}", flush=True)
    sys.stdout.close()
    server.serve_forever()
