project = "Velquor in Sphinx"
extensions = ["velquor.sphinx"]
numfig = True
