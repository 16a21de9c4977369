"""Validates the blocks of real envelopes against an XML Schema with xmllint:
schema_check.py SCHEMA ENVELOPE... SCHEMA is an XML Schema, or a WSDL whose
types hold it. Every header and body block in the schema's target namespace
is checked, with the xsi:type attributes the
toolkit writes (SOAP encoding) taken off first, since a literal schema
cannot admit them beside attributes. Exits 1 with xmllint's words when a
block is not valid or no block is in the namespace.

Run with /usr/bin/python3, whose packages hold lxml."""

import subprocess
import sys
import tempfile

from lxml import etree

SOAP = "http://schemas.xmlsoap.org/soap/envelope/"
WSDL = "http://schemas.xmlsoap.org/wsdl/"
XSD = "http://www.w3.org/2001/XMLSchema"
XSI_TYPE = "{http://www.w3.org/2001/XMLSchema-instance}type"

schema, envelopes = sys.argv[1], sys.argv[2:]
root = etree.parse(schema).getroot()
if root.tag == f"{{{WSDL}}}definitions":
    # The WSDL's schema of its own namespace, as a document of its own.
    holder = tempfile.NamedTemporaryFile("wb", suffix=".xsd")
    holder.write(etree.tostring(root.find(f"{{{WSDL}}}types/{{{XSD}}}schema[@targetNamespace='{root.get('targetNamespace')}']")))
    holder.flush()
    schema = holder.name
target = etree.parse(schema).getroot().get("targetNamespace")
checked, failed = 0, False
for path in envelopes:
    root = etree.parse(path).getroot()
    blocks = root.findall(f"{{{SOAP}}}Header/*") + root.findall(f"{{{SOAP}}}Body/*")
    for block in blocks:
        if etree.QName(block).namespace != target:
            continue
        for e in block.iter():
            e.attrib.pop(XSI_TYPE, None)
        with tempfile.NamedTemporaryFile("wb", suffix=".xml") as f:
            f.write(etree.tostring(block))
            f.flush()
            r = subprocess.run(["xmllint", "--noout", "--schema", schema, f.name], capture_output=True, text=True)
        checked += 1
        if r.returncode != 0:
            failed = True
            print(f"{path}: {etree.QName(block).localname}: {r.stderr.strip()}", file=sys.stderr)
if checked == 0:
    print(f"no block of {target} in {envelopes}", file=sys.stderr)
sys.exit(1 if failed or checked == 0 else 0)
