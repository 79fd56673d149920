// The upload page: lists the current folder, uploads (button or drag and drop) with progress,
// downloads, renames or moves, creates folders and deletes, through the server's routes.
(function () {
  "use strict";

  var state = { folder: "/", uploads: 0 };
  var $ = function (id) { return document.getElementById(id); };

  // ---- helpers ---------------------------------------------------------------------------

  function folderFromHash() {
    var hash = decodeURIComponent(location.hash.replace(/^#/, ""));
    if (!hash || hash.charAt(0) !== "/") hash = "/" + hash;
    if (hash.charAt(hash.length - 1) !== "/") hash += "/";
    return hash;
  }

  // As the program writes sizes in its window and on its command line: bytes below a kB, then
  // decimal units with one decimal, never "1000.0" of a unit.
  function formatSize(bytes) {
    if (bytes === 1) return "1 byte";
    if (bytes < 1000) return bytes + " bytes";
    var units = ["kB", "MB", "GB", "TB", "PB", "EB"];
    var i = 0;
    var value = bytes / 1000;
    while (Math.round(value * 10) >= 10000 && i < units.length - 1) { value /= 1000; i++; }
    return value.toFixed(1) + " " + units[i];
  }

  // The message of an error reply: the server sends a small HTML page with it in <h1>.
  function errorText(xhr) {
    var text = xhr.responseText || "";
    try {
      var doc = new DOMParser().parseFromString(text, "text/html");
      var h1 = doc.querySelector("h1");
      if (h1) return h1.textContent.replace(/^HTTP Error \d+: /, "");
    } catch (e) { /* not HTML */ }
    return xhr.status ? "Request failed (" + xhr.status + ")" : "The device did not answer";
  }

  var toastTimer = null;
  function toast(message, isError) {
    var box = $("toast");
    box.textContent = message;
    box.className = "toast" + (isError ? " error" : "");
    box.hidden = false;
    clearTimeout(toastTimer);
    toastTimer = setTimeout(function () { box.hidden = true; }, isError ? 6000 : 3000);
  }

  function request(method, url, body, done) {
    var xhr = new XMLHttpRequest();
    xhr.open(method, url);
    xhr.onload = function () {
      if (xhr.status >= 200 && xhr.status < 300) done(null, xhr);
      else done(errorText(xhr), xhr);
    };
    xhr.onerror = function () { done(errorText(xhr), xhr); };
    if (body !== null) {
      xhr.setRequestHeader("Content-Type", "application/x-www-form-urlencoded");
      xhr.send(body);
    } else {
      xhr.send();
    }
    return xhr;
  }

  function formBody(fields) {
    return Object.keys(fields).map(function (k) {
      return encodeURIComponent(k) + "=" + encodeURIComponent(fields[k]);
    }).join("&");
  }

  // The reply of a change: where the entry now is ({path, name[, requestedName]}).
  function placed(xhr) {
    try { return JSON.parse(xhr.responseText) || {}; } catch (e) { return {}; }
  }

  // When the name asked for was taken, the server used a numbered one: say which.
  function renamedNote(entry) {
    if (!entry || !entry.requestedName) return "";
    return "\u201c" + entry.requestedName + "\u201d was taken: saved as \u201c" + entry.name + "\u201d";
  }

  function post(route, fields, success) {
    request("POST", route, formBody(fields), function (error, xhr) {
      if (error) { toast(error, true); return; }
      var note = renamedNote(placed(xhr));
      if (note || success) toast(note || success, false);
      load();
    });
  }

  function ask(label, value, done) {
    var dialog = $("prompt");
    var input = $("prompt-input");
    $("prompt-label").textContent = label;
    input.value = value;
    input.hidden = value === null;
    dialog.returnValue = "";
    var finish = function (ok) {
      dialog.onclose = null;
      if (dialog.open) dialog.close();
      if (ok) done(input.value);
    };
    $("prompt-cancel").onclick = function () { finish(false); };
    $("prompt-form").onsubmit = function (event) { event.preventDefault(); finish(true); };
    // The close event of the last question may still be on its way when this one opens:
    // a close while the dialog is open again is that stale event, not this question's end.
    dialog.onclose = function () { if (!dialog.open) finish(false); };
    dialog.showModal();
    if (!input.hidden) {
      input.focus();
      var dot = value.lastIndexOf(".");
      var slash = value.lastIndexOf("/");
      input.setSelectionRange(slash + 1, dot > slash + 1 ? dot : value.length);
    }
  }

  // ---- listing ---------------------------------------------------------------------------

  function renderCrumbs() {
    var list = $("crumbs");
    list.textContent = "";
    var parts = state.folder.split("/").filter(Boolean);
    var path = "/";
    var add = function (label, target) {
      var li = document.createElement("li");
      var a = document.createElement("a");
      a.textContent = label;
      a.href = "#" + encodeURI(target);
      li.appendChild(a);
      list.appendChild(li);
    };
    add("Documents", "/");
    parts.forEach(function (part) { path += part + "/"; add(part, path); });
  }

  function actionButton(label, className, onClick) {
    var b = document.createElement("button");
    b.type = "button";
    b.className = "button small " + className;
    b.textContent = label;
    b.addEventListener("click", onClick);
    return b;
  }

  function renderEntries(entries) {
    var body = $("entries");
    body.textContent = "";
    $("empty").hidden = entries.length !== 0;
    entries.forEach(function (entry) {
      // The server's "display" form shows controls and bidi characters as escapes, so that
      // a name cannot pass for another ("\u202eexe.txt" for "txt.exe").
      var shown = entry.display || entry.name;
      var row = document.createElement("tr");
      var name = document.createElement("td");
      name.className = "name";
      if (!entry.path) {
        // A name that is no valid text cannot be asked for from a browser: shown only.
        row.className = "unusable";
        name.textContent = shown;
        name.title = "This name cannot be used from a browser";
        row.appendChild(name);
        row.appendChild(document.createElement("td"));
        row.appendChild(document.createElement("td"));
        body.appendChild(row);
        return;
      }
      var folder = entry.path.charAt(entry.path.length - 1) === "/";
      row.className = folder ? "folder" : "file";
      row.dataset.path = entry.path;
      var link = document.createElement("a");
      link.textContent = shown;
      if (folder) {
        link.href = "#" + encodeURI(entry.path);
      } else {
        link.href = "/download?path=" + encodeURIComponent(entry.path);
        link.setAttribute("download", entry.name);
      }
      name.appendChild(link);
      var size = document.createElement("td");
      size.className = "size";
      size.textContent = folder ? "" : formatSize(entry.size);
      var ops = document.createElement("td");
      ops.className = "ops";
      var current = folder ? entry.path.slice(0, -1) : entry.path;
      ops.appendChild(actionButton("Rename", "rename", function () {
        ask("New name or path of \u201c" + shown + "\u201d", current, function (target) {
          target = target.trim();
          if (!target || target === current) return;
          if (target.charAt(0) !== "/") target = state.folder + target;
          post("/move", { oldPath: current, newPath: target }, "Moved");
        });
      }));
      ops.appendChild(actionButton("Delete", "delete danger", function () {
        ask("Delete \u201c" + shown + "\u201d" + (folder ? " and everything in it?" : "?"), null,
            function () { post("/delete", { path: current }, "Deleted"); });
      }));
      row.appendChild(name);
      row.appendChild(size);
      row.appendChild(ops);
      body.appendChild(row);
    });
    document.body.dataset.loaded = state.folder;
  }

  function load() {
    state.folder = folderFromHash();
    renderCrumbs();
    request("GET", "/list?path=" + encodeURIComponent(state.folder), null, function (error, xhr) {
      if (error) {
        toast(error, true);
        if (state.folder !== "/") location.hash = "#/";
        return;
      }
      var entries;
      try { entries = JSON.parse(xhr.responseText); } catch (e) { entries = []; }
      renderEntries(entries);
    });
  }

  // ---- uploads ---------------------------------------------------------------------------

  function uploadFile(file, folder) {
    $("uploads").hidden = false;
    var item = document.createElement("li");
    var label = document.createElement("span");
    label.className = "upload-name";
    label.textContent = file.name;
    var bar = document.createElement("progress");
    bar.max = 100;
    bar.value = 0;
    var status = document.createElement("span");
    status.className = "upload-status";
    status.textContent = "0%";
    item.appendChild(label);
    item.appendChild(bar);
    item.appendChild(status);
    $("upload-list").appendChild(item);

    var form = new FormData();
    form.append("path", folder);
    form.append("files[]", file, file.name);
    var xhr = new XMLHttpRequest();
    xhr.open("POST", "/upload");
    xhr.setRequestHeader("Accept", "application/json");
    xhr.upload.onprogress = function (event) {
      if (!event.lengthComputable) return;
      var percent = Math.floor(event.loaded * 100 / event.total);
      bar.value = percent;
      status.textContent = percent + "%";
    };
    state.uploads++;
    var finish = function (error) {
      state.uploads--;
      item.className = error ? "failed" : "done";
      bar.value = 100;
      var note = "";
      if (!error) {
        var files = placed(xhr).files;
        note = renamedNote(files && files[0]);
      }
      status.textContent = error ? error : (note || "Done");
      if (error) toast(file.name + ": " + error, true);
      if (folder === state.folder) load();
      document.body.dataset.uploading = String(state.uploads);
    };
    xhr.onload = function () { finish(xhr.status === 200 ? null : errorText(xhr)); };
    xhr.onerror = function () { finish(errorText(xhr)); };
    document.body.dataset.uploading = String(state.uploads);
    xhr.send(form);
  }

  function uploadAll(files) {
    for (var i = 0; i < files.length; i++) uploadFile(files[i], state.folder);
  }

  function setUpDrop() {
    var zone = document.body;
    var depth = 0;
    var carriesFiles = function (event) {
      var types = event.dataTransfer && event.dataTransfer.types;
      return types && Array.prototype.indexOf.call(types, "Files") !== -1;
    };
    zone.addEventListener("dragenter", function (event) {
      if (!carriesFiles(event)) return;
      event.preventDefault();
      depth++;
      document.body.classList.add("dragging");
    });
    zone.addEventListener("dragover", function (event) {
      if (!carriesFiles(event)) return;
      event.preventDefault();
      event.dataTransfer.dropEffect = "copy";
    });
    zone.addEventListener("dragleave", function () {
      depth = Math.max(0, depth - 1);
      if (depth === 0) document.body.classList.remove("dragging");
    });
    zone.addEventListener("drop", function (event) {
      event.preventDefault();
      depth = 0;
      document.body.classList.remove("dragging");
      if (event.dataTransfer && event.dataTransfer.files.length) uploadAll(event.dataTransfer.files);
    });
  }

  // ---- start -----------------------------------------------------------------------------

  document.addEventListener("DOMContentLoaded", function () {
    $("file-input").addEventListener("change", function () {
      uploadAll(this.files);
      this.value = "";
    });
    $("new-folder").addEventListener("click", function () {
      ask("Name of the new folder", "New folder", function (name) {
        name = name.trim();
        if (name) post("/create", { path: state.folder + name }, "Folder created");
      });
    });
    $("refresh").addEventListener("click", load);
    window.addEventListener("hashchange", load);
    window.addEventListener("beforeunload", function (event) {
      if (state.uploads > 0) { event.preventDefault(); event.returnValue = ""; }
    });
    setUpDrop();
    load();
  });
})();
