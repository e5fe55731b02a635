"""A small demonstration of the tarvexdemo module."""
import tarvexdemo

print(tarvexdemo.__doc__)
