// DeferixClient and DeferixService end to end through the local stack.
