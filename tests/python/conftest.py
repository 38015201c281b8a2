pytest_plugins = ["pelkin.pytest_plugin"]
