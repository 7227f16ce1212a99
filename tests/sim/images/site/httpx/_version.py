__version__ = "0.27.2+sim"
