# The project's version, as the host programs print it for --version.
set(BOARDFW_VERSION "1.0.0")
