"""A Tallyx and Volleon server that Debian's spyne builds from the services'
contract (operation and element names, namespaces, types), for the
project's clients to call: spyne_peer.py. Listens on a free loopback port,
prints "PORT N" on standard output once it serves, and serves until it is
stopped. /tallyx is the calculator, /volleon the echo service.

Run with /usr/bin/python3, whose packages hold spyne."""

import sys
from wsgiref.simple_server import WSGIRequestHandler, make_server

from spyne import Application, Double, Integer32, ServiceBase, Unicode, rpc
from spyne.protocol.soap import Soap11
from spyne.server.wsgi import WsgiApplication
from spyne.util.wsgi_wrapper import WsgiMounter

TALLYX_NS = "http://soap.kalvor.org/samples/Tallyx/"
VOLLEON_NS = "http://soap.kalvor.org/Volleon/"


def calc(name, compute):
    # The answer element is NAME + "Response" holding Result, as the
    # project's service writes it.
    def method(ctx, a, b):
        return compute(a or 0.0, b or 0.0)

    method.__name__ = name  # spyne keys its methods by the function's name
    return rpc(Double(sub_name="A"), Double(sub_name="B"), _returns=Double, _out_message_name=name + "Response",
               _out_variable_name="Result")(method)


class Tallyx(ServiceBase):
    Add = calc("Add", lambda a, b: a + b)
    Subtract = calc("Subtract", lambda a, b: a - b)
    Multiply = calc("Multiply", lambda a, b: a * b)
    Divide = calc("Divide", lambda a, b: a / b if b != 0 else 0.0)


class Volleon(ServiceBase):
    @rpc(Integer32(sub_name="TimeSec"), Integer32(sub_name="TimeUSec"), Unicode(sub_name="SendString"),
         _returns=(Integer32, Integer32, Unicode), _out_message_name="VolleonResponse",
         _out_variable_names=("ReplyTimeSec", "ReplyTimeUSec", "ReplyString"))
    def Volleon(ctx, sec, usec, text):
        return sec or 0, usec or 0, text or ""


class Quiet(WSGIRequestHandler):
    def log_message(self, *args):
        pass


def application(service, ns):
    return WsgiApplication(Application([service], tns=ns, in_protocol=Soap11(), out_protocol=Soap11()))


if __name__ == "__main__":
    mounted = WsgiMounter({"tallyx": application(Tallyx, TALLYX_NS), "volleon": application(Volleon, VOLLEON_NS)})
    server = make_server("127.0.0.1", 0, mounted, handler_class=Quiet)
    print(f"PORT {server.server_port}", flush=True)
    sys.stdout.close()
    server.serve_forever()
