print("footprint: todo")
