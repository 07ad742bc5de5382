-- Maps the cart library names onto the stock libraries for the benchmark scripts.
sub = string.sub
cocreate = coroutine.create
coresume = coroutine.resume
costatus = coroutine.status
yield = coroutine.yield
